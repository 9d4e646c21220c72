// Evaluated in a fleet page made with --history by browser_page.py: the
// trend chart as drawn, and the since and flapping marks a reader sees.
(() => {
  const text = (el) => (el ? el.textContent : null);
  const svg = document.querySelector('#history svg.trend');
  const box = svg ? svg.getBoundingClientRect() : null;
  const lines = svg
    ? [...svg.querySelectorAll('polyline')].map((p) => ({
        cls: p.getAttribute('class'),
        points: p.points.length,
        ys: [...p.points].map((pt) => Math.round(pt.y)),
        stroke: getComputedStyle(p).stroke,
        length: Math.round(p.getTotalLength()),
      }))
    : [];
  const cells = {};
  for (const a of document.querySelectorAll('#matrix td a[title]')) {
    const row = a.closest('tr');
    cells[row.getAttribute('data-host')] = { title: a.getAttribute('title'), text: text(a) };
  }
  return {
    chart: box ? { width: Math.round(box.width), height: Math.round(box.height) } : null,
    lines,
    circle_titles: svg ? [...svg.querySelectorAll('circle.cf title')].map(text) : [],
    keys: svg ? [...svg.querySelectorAll('text.key')].map(text) : [],
    run_rows: document.querySelectorAll('#history tbody tr').length,
    nav: [...document.querySelectorAll('nav a')].map(text),
    since_in_findings: [...document.querySelectorAll('#findings .since')].map(text),
    flapping_in_findings: [...document.querySelectorAll('#findings .flap')].map(text),
    flapping_visible: [...document.querySelectorAll('#findings .flap')].every((e) => e.getClientRects().length > 0),
    cells,
    since_in_results: [...document.querySelectorAll('#results .since')].map(text),
  };
})()
