// Evaluated in the loaded fleet page by browser_page.py: what a reader sees,
// and what the page's own script does when the controls are used.
(() => {
  const text = (el) => (el ? el.textContent : null);
  const body = document.querySelector('#matrix tbody');
  const rowsNow = () => [...body.rows].filter((r) => !r.hidden).map((r) => r.getAttribute('data-host'));
  const checks = [...document.querySelectorAll('#matrix thead th')].slice(2).map(text);
  const matrix = {};
  const opened = {};
  for (const r of body.rows) {
    const host = text(r.cells[0]);
    matrix[host] = { findings: text(r.cells[1]), cells: [...r.cells].slice(2).map(text) };
    // Following a cell's link shows the result it stands for.
    [...r.cells].slice(2).forEach((cell, i) => {
      const link = cell.querySelector('a[href^="#r"]');
      if (!link) return;
      link.click();
      const target = document.querySelector(':target');
      opened[host + ' ' + checks[i]] = target ? [...target.cells].map(text) : null;
    });
  }
  const tiles = {};
  for (const li of document.querySelectorAll('.tiles li'))
    tiles[li.firstChild.textContent] = { value: text(li.querySelector('b')), note: text(li.querySelector('small')) };
  const failCell = document.querySelector('#matrix td.F');
  const drift = [...document.querySelectorAll('#drift h3')].map((h) => ({
    check: text(h),
    groups: [...h.nextElementSibling.children].map((li) => ({ minority: li.classList.contains('minority'), text: text(li) })),
  }));
  const controls = document.getElementById('controls');
  // Sections off screen are not rendered (content-visibility: auto), and
  // innerText leaves out what is not rendered: show them all, as the print
  // style sheet does, so that the text is the whole page's whatever was last
  // scrolled to.
  for (const s of document.querySelectorAll('#results > section')) s.style.contentVisibility = 'visible';
  const probe = {
    checks,
    matrix,
    opened,
    tiles,
    drift,
    sections: [...document.querySelectorAll('main > section')].map((s) => s.id),
    scripts: document.scripts.length,
    images: document.images.length,
    elements_with_ids: [...document.querySelectorAll('[id]')].map((e) => e.id).filter((id) => !/^(m|h|r)[0-9]/.test(id)),
    pwned: window.pwned === undefined ? null : String(window.pwned),
    title: document.title,
    body_text: document.body.innerText,
    controls_shown: !controls.hidden && getComputedStyle(controls).display !== 'none',
    fail_background: failCell ? getComputedStyle(failCell).backgroundColor : null,
    header_position: getComputedStyle(document.querySelector('#matrix thead th')).position,
  };
  // The page's script: sorting by findings, filtering by status and name.
  const set = (id, value, event) => {
    const el = document.getElementById(id);
    el.value = value;
    el.dispatchEvent(new Event(event));
  };
  probe.order_by_name = rowsNow();
  set('sort', 'findings', 'change');
  probe.order_by_findings = rowsNow();
  set('sort', 'name', 'change');
  set('filter-status', 'F', 'change');
  probe.filter_fail = rowsNow();
  set('filter-status', '', 'change');
  set('filter-host', probe.order_by_name.length ? probe.order_by_name[0].slice(-2) : '', 'input');
  probe.filter_name = rowsNow();
  probe.shown = text(document.getElementById('shown'));
  return probe;
})()
