// Sorting and filtering of the matrix rows; the page reads the same without it.
(function () {
  var controls = document.getElementById('controls');
  var body = document.querySelector('#matrix tbody');
  if (!controls || !body) return;
  var name = document.getElementById('filter-host');
  var status = document.getElementById('filter-status');
  var order = document.getElementById('sort');
  var shown = document.getElementById('shown');
  var rows = Array.prototype.slice.call(body.rows);
  function findings(r) { var n = r.getAttribute('data-findings'); return n === '' ? Infinity : +n; }
  function apply() {
    var text = name.value.toLowerCase(), want = status.value, count = 0;
    var sorted = rows.slice().sort(function (a, b) {
      if (order.value === 'findings') { var d = findings(b) - findings(a); if (d) return d; }
      return a.getAttribute('data-i') - b.getAttribute('data-i');
    });
    sorted.forEach(function (r) {
      var ok = r.getAttribute('data-host').toLowerCase().indexOf(text) >= 0 &&
        (want === '' || r.getAttribute('data-st').indexOf(want) >= 0);
      r.hidden = !ok;
      if (ok) count++;
      body.appendChild(r);
    });
    shown.textContent = count + ' of ' + rows.length + ' hosts shown';
  }
  name.addEventListener('input', apply);
  status.addEventListener('change', apply);
  order.addEventListener('change', apply);
  controls.hidden = false;
  // The rows are in name order and unfiltered already: no work at load.
  shown.textContent = rows.length + ' of ' + rows.length + ' hosts shown';
})();
