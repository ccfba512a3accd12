'use strict';
// The listing of pfh list, read from the page's data blocks. Every text from a file goes in as
// textContent, never as markup; values are shown as the JSON gives them.
(function () {
  const ROW_HEIGHT = 22;
  const meta = JSON.parse(document.getElementById('pfh-meta').textContent);
  const columns = meta.columns;
  const files = [];
  const rows = [];

  for (const block of document.querySelectorAll('script.pfh-rows')) {
    for (const r of JSON.parse(block.textContent)) {
      const file = files[files.length - 1];
      if ('n' in r) {
        r.f = files.length - 1;
        r.kind = 'header';
        rows.push(r);
      } else if ('type' in r) {
        r.f = files.length - 1;
        r.kind = r.type;
        rows.push(r);
      } else if ('file' in r) {
        files.push({name: r.file, runs: [], unplaced: new Set(), summary: null, errors: []});
      } else if ('piece' in r) {
        file.runs.push(r);
      } else if ('unplaced' in r) {
        file.unplaced.add(r.unplaced);
      } else if ('summary' in r) {
        file.summary = r;
      } else if ('error' in r) {
        file.errors.push(r.error);
      }
    }
  }

  // A copied header is in the piece of the last run that starts at or before it; the rows of a
  // file stand in file order.
  {
    let f = -1, run = -1;
    for (const r of rows) {
      if (r.f !== f) {
        f = r.f;
        run = -1;
      }
      if (r.kind !== 'header') continue;
      const file = files[f];
      while (run + 1 < file.runs.length && file.runs[run + 1].from <= r.offset) run++;
      r.piece = run >= 0 && !file.unplaced.has(r.offset) ? file.runs[run].piece : null;
    }
  }

  // ---- Texts ----
  function binary(base64) {
    const s = atob(base64);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  // Bytes that are not valid UTF-8, as pfh list --format csv shows them: valid sequences as
  // they are, every other byte as \xNN.
  function bytesText(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length;) {
      const lead = bytes[i];
      let n = 0, cp = 0, least = 0;
      if (lead < 0x80) n = 1, cp = lead;
      else if (lead >= 0xc0 && lead <= 0xdf) n = 2, cp = lead & 0x1f, least = 0x80;
      else if (lead >= 0xe0 && lead <= 0xef) n = 3, cp = lead & 0x0f, least = 0x800;
      else if (lead >= 0xf0 && lead <= 0xf4) n = 4, cp = lead & 0x07, least = 0x10000;
      let ok = n > 0 && i + n <= bytes.length;
      for (let k = 1; ok && k < n; k++) {
        if ((bytes[i + k] & 0xc0) !== 0x80) ok = false;
        cp = cp << 6 | (bytes[i + k] & 0x3f);
      }
      ok = ok && cp >= least && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
      if (ok) {
        out += String.fromCodePoint(cp);
        i += n;
      } else {
        out += '\\x' + hex2(bytes[i]);
        i += 1;
      }
    }
    return out;
  }

  function hex2(b) { return (b < 16 ? '0' : '') + b.toString(16); }

  function valueText(v) {
    if (v === undefined) return '';
    if (v === null) return 'unset';
    if (typeof v === 'object') return bytesText(binary(v.bytes));
    return String(v);
  }

  function pieceName(p) {
    return p === null || p === undefined ? '' : 'KW__' + String(p).padStart(4, '0') + '.PFH';
  }

  // The column that names what a row of bytes that is no header is.
  const markColumn = (() => {
    for (const name of ['title', 'name_ext'])
      if (columns.some(c => c.name === name)) return columns.findIndex(c => c.name === name);
    const i = columns.findIndex(c => !['offset', 'length', 'file'].includes(c.name));
    return i >= 0 ? i : 0;
  })();

  function cell(r, c, i) {
    switch (c.what) {
      case 'offset': return String(r.offset);
      case 'length': return String(r.length);
      case 'file': return valueText(files[r.f].name);
      case 'piece': return r.kind === 'header' ? pieceName(r.piece) : '';
    }
    if (r.kind !== 'header') {
      if (i !== markColumn) return '';
      return (r.kind === 'body' ? 'body of ' : 'skipped ') + r.length +
             (r.length === 1 ? ' byte' : ' bytes');
    }
    if (c.what === 'name_ext') {
      const name = valueText(r.fields.file_name), ext = valueText(r.fields.file_extension);
      return ext ? name + '.' + ext : name;
    }
    return valueText(r.fields[c.name]);
  }

  // ---- Order ----
  // Texts compare by their bytes: each key is a string of one code unit per byte, the UTF-8 of
  // a text or the bytes themselves of one that is not valid UTF-8 (not its \xNN form).
  function byteKey(v) {
    if (v === undefined) return '';
    if (typeof v === 'object') return atob(v.bytes);
    const text = String(v);
    return /^[\x00-\x7f]*$/.test(text) ? text : unescape(encodeURIComponent(text));
  }

  function compareText(a, b) {
    return a === b ? 0 : (a < b ? -1 : 1);
  }

  // A key per row: a rank (0 for no value, 1 for an unset time, 2 for a value of the column's
  // kind, 3 for bytes in a column of numbers) and the value.
  const keys = new Map();
  function keysOf(ci) {
    if (keys.has(ci)) return keys.get(ci);
    const c = columns[ci];
    const out = rows.map(r => {
      let v;
      if (c.what === 'offset') v = r.offset;
      else if (c.what === 'length') v = r.length;
      else if (c.what === 'file') v = files[r.f].name;
      else if (r.kind !== 'header') return [0, 0];
      // Pieces by their number: KW__0010.PFH after KW__0009.PFH.
      else if (c.what === 'piece') return r.piece === null ? [0, 0] : [2, r.piece];
      else if (c.what === 'field') v = r.fields[c.name];
      else if (c.what === 'name_ext') {
        const name = byteKey(r.fields.file_name), ext = byteKey(r.fields.file_extension);
        return [2, ext ? name + '.' + ext : name];
      }
      if (v === undefined) return [0, 0];
      if (v === null) return [1, 0];
      if (c.sort === 'number') return typeof v === 'number' ? [2, v] : [3, byteKey(v)];
      return [2, byteKey(v)];
    });
    keys.set(ci, out);
    return out;
  }

  function compareKeys(a, b) {
    if (a[0] !== b[0]) return a[0] - b[0];
    if (typeof a[1] === 'number' && typeof b[1] === 'number') return a[1] - b[1];
    return compareText(a[1], b[1]);
  }

  const fileOrder = rows.map((_, i) => i);

  // The order pfh list was asked for: within each file its headers, largest key first, or
  // turned around, then its other rows.
  function firstOrder() {
    if (!meta.sort && !meta.reverse) return fileOrder.slice();
    const ci = columns.findIndex(c => c.name === meta.sort);
    // The key pfh list sorts by, which it gives each header: the same order as its other views.
    const key = i => rows[i].k;
    const out = [];
    for (let f = 0; f < files.length; f++) {
      const mine = fileOrder.filter(i => rows[i].f === f);
      const headers = mine.filter(i => rows[i].kind === 'header');
      // Names in byte order, numbers and times the largest first.
      if (meta.sort === 'name_ext')
        headers.sort((a, b) => compareText(key(a), key(b)));
      else if (meta.sort)
        headers.sort((a, b) => key(b) - key(a));
      if (meta.reverse) headers.reverse();
      out.push(...headers, ...mine.filter(i => rows[i].kind !== 'header'));
    }
    const ascending = (meta.sort === 'name_ext') !== meta.reverse;
    if (ci >= 0) sortedBy = {column: ci, direction: ascending ? 'ascending' : 'descending'};
    return out;
  }

  let sortedBy = null;
  let order = firstOrder();

  function sortBy(ci) {
    if (sortedBy && sortedBy.column === ci) {
      order.reverse();
      sortedBy.direction = sortedBy.direction === 'ascending' ? 'descending' : 'ascending';
    } else {
      const k = keysOf(ci);
      order = fileOrder.slice().sort((a, b) => compareKeys(k[a], k[b]));
      sortedBy = {column: ci, direction: 'ascending'};
    }
    headButtons.forEach((b, i) => {
      if (sortedBy.column === i) b.setAttribute('aria-sort', sortedBy.direction);
      else b.removeAttribute('aria-sort');
    });
    applyFilter();
  }

  // ---- Filter ----
  const haystacks = new Array(rows.length);
  function haystack(i) {
    if (haystacks[i] === undefined)
      haystacks[i] = columns.map((c, ci) => cell(rows[i], c, ci)).join('\n').toLowerCase();
    return haystacks[i];
  }

  let view = order;
  const filterBox = document.getElementById('filter');
  const count = document.getElementById('count');
  function applyFilter() {
    const q = filterBox.value.toLowerCase();
    view = q === '' ? order : order.filter(i => haystack(i).includes(q));
    count.textContent = view.length + ' of ' + rows.length + (rows.length === 1 ? ' row' : ' rows');
    spacer.style.height = view.length * ROW_HEIGHT + 'px';
    draw(true);
  }

  // ---- Table ----
  const head = document.getElementById('head');
  const scroll = document.getElementById('scroll');
  const spacer = document.getElementById('spacer');
  // Widths in em of the 12px monospace rows: a time takes 20 characters.
  const widths = {number: [6, 6], time: [13.5, 13.5], text: [7, 1]};
  // Titles and the files' names, which often differ only at their ends, are given more room.
  const width = c => c.name === 'title' || c.what === 'file' ? [14, 2] : widths[c.sort];
  scroll.style.setProperty('--columns', columns.map(c => {
    const [least, most] = width(c);
    return c.sort === 'text' ? 'minmax(' + least + 'em, ' + most + 'fr)' : least + 'em';
  }).join(' '));
  scroll.style.setProperty('--table-width',
                          columns.reduce((sum, c) => sum + width(c)[0] + 1, 0) + 'em');
  const headButtons = columns.map((c, ci) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = c.title;
    b.dataset.column = c.name;
    b.addEventListener('click', () => sortBy(ci));
    const span = document.createElement('span');
    span.setAttribute('role', 'columnheader');
    if (c.sort === 'number') span.className = 'number';
    span.appendChild(b);
    head.appendChild(span);
    return b;
  });

  // The drawn rows are few and reused as the view scrolls, so the keyboard's row is kept by its
  // place in the view, and its element, the one row in the tab order, found again at each draw.
  let current = 0;
  const pool = [];
  function rowElement(k) {
    while (pool.length <= k) {
      const el = document.createElement('div');
      el.className = 'row body';
      el.tabIndex = -1;
      el.setAttribute('role', 'row');
      for (const c of columns) {
        const span = document.createElement('span');
        if (c.sort === 'number') span.className = 'number';
        el.appendChild(span);
      }
      el.addEventListener('focus', () => {
        current = Number(el.dataset.at);
        for (const other of pool) other.tabIndex = other === el ? 0 : -1;
      });
      el.addEventListener('click', () => openDetails(Number(el.dataset.row)));
      spacer.appendChild(el);
      pool.push(el);
    }
    return pool[k];
  }

  let drawn = -1;
  function draw(force, focus) {
    // The column names stand above the rows, in the same scrolled box.
    const top = Math.max(0, scroll.scrollTop - head.offsetHeight);
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - 5);
    if (!force && first === drawn) return;
    drawn = first;
    const hadFocus =
        focus || spacer.contains(document.activeElement) || document.activeElement === scroll;
    const shown = Math.max(0, Math.min(view.length - first,
                                       Math.ceil(scroll.clientHeight / ROW_HEIGHT) + 10));
    const open = details.hidden ? -1 : Number(details.dataset.row);
    for (let k = 0; k < shown; k++) {
      const at = first + k, i = view[at], r = rows[i], el = rowElement(k);
      el.hidden = false;
      el.dataset.row = i;
      el.dataset.at = at;
      el.tabIndex = at === current ? 0 : -1;
      el.style.top = at * ROW_HEIGHT + 'px';
      el.classList.toggle('skipped', r.kind !== 'header');
      el.classList.toggle('even', at % 2 === 1);
      el.classList.toggle('open', i === open);
      columns.forEach((c, ci) => {
        const span = el.children[ci], text = cell(r, c, ci);
        span.textContent = text;
        span.title = text;  // the whole text of a cell cut short
      });
    }
    for (let k = shown; k < pool.length; k++) pool[k].hidden = true;
    if (current >= first && current < first + shown) {
      if (hadFocus) pool[current - first].focus({preventScroll: true});
    } else {
      // The row scrolled out of view: the box keeps the keys, and no other row looks focused.
      if (hadFocus) scroll.focus({preventScroll: true});
      if (shown > 0) pool[0].tabIndex = 0;  // the table stays in the tab order
    }
  }

  // Moves the keyboard's row to place `at` of the view, scrolled into sight.
  function moveTo(at) {
    if (view.length === 0) return;
    current = Math.min(Math.max(at, 0), view.length - 1);
    const y = current * ROW_HEIGHT, below = head.offsetHeight + y + ROW_HEIGHT;
    if (y < scroll.scrollTop) scroll.scrollTop = y;
    else if (below > scroll.scrollTop + scroll.clientHeight)
      scroll.scrollTop = below - scroll.clientHeight;
    draw(true, true);
  }

  scroll.tabIndex = -1;
  scroll.addEventListener('keydown', e => {
    if (e.target.closest('button')) return;  // a column's name sorts with Enter
    const page = Math.max(1, Math.floor((scroll.clientHeight - head.offsetHeight) / ROW_HEIGHT));
    const to = {
      ArrowDown: current + 1, ArrowUp: current - 1, PageDown: current + page,
      PageUp: current - page, Home: 0, End: view.length - 1,
    }[e.key];
    if (e.key === 'Enter' && current < view.length) {
      moveTo(current);
      openDetails(view[current]);
    } else if (to !== undefined) {
      moveTo(to);
    } else {
      return;
    }
    e.preventDefault();
  });
  scroll.addEventListener('scroll', () => draw(false));
  window.addEventListener('resize', () => { layout(); draw(true); });
  filterBox.addEventListener('input', applyFilter);
  // Down from the filter goes to the first of the rows it keeps.
  filterBox.addEventListener('keydown', e => {
    if (e.key !== 'ArrowDown' || view.length === 0) return;
    e.preventDefault();
    moveTo(0);
  });

  // ---- Details ----
  const details = document.getElementById('details');
  // Closing gives the keyboard back to the table, at the row it was on.
  function closeDetails() {
    details.hidden = true;
    moveTo(current);
  }
  document.getElementById('close').addEventListener('click', closeDetails);
  document.addEventListener('keydown', e => {
    if (e.key === 'Escape' && !details.hidden) closeDetails();
  });

  function add(parent, tag, text, className) {
    const el = document.createElement(tag);
    if (text !== undefined) el.textContent = text;
    if (className) el.className = className;
    parent.appendChild(el);
    return el;
  }

  function openDetails(i) {
    const r = rows[i];
    const fileName = valueText(files[r.f].name);
    const title = document.getElementById('details-title');
    const tbody = document.querySelector('#items tbody');
    const dump = document.getElementById('bytes');
    tbody.textContent = '';
    dump.textContent = '';
    details.hidden = false;
    details.dataset.row = i;
    if (r.kind !== 'header') {
      title.textContent = fileName + ': ' + (r.kind === 'body' ? 'body of ' : 'skipped ') +
                          r.length + (r.length === 1 ? ' byte' : ' bytes') + ' at offset ' +
                          r.offset;
      layout();
      draw(true);
      return;
    }
    title.textContent = fileName + ': header ' + r.n + ' at offset ' + r.offset + ', ' +
                        r.length + ' bytes' + (r.piece === null ? '' : ', in ' + pieceName(r.piece));
    const bytes = binary(r.b);
    const others = new Set(r.x || []);
    // Items: a 16-bit little-endian id, a length byte and the data, up to three zero bytes.
    for (let at = 2, j = 0; at + 2 < bytes.length; j++) {
      const id = bytes[at] | bytes[at + 1] << 8, length = bytes[at + 2];
      if (id === 0 && length === 0) break;
      const data = bytes.subarray(at + 3, at + 3 + length);
      const known = meta.items[id];
      const tr = add(tbody, 'tr');
      add(tr, 'td', String(id), 'id');
      add(tr, 'td', known ? known[0] : '0x' + id.toString(16).padStart(4, '0'), 'name');
      add(tr, 'td', Array.from(data, hex2).join(''), 'data');
      const field = !others.has(j) && known ? known[1] : null;
      const value = add(tr, 'td', field ? valueText(r.fields[field]) : '', 'value');
      if (field) value.dataset.field = field;
      at += 3 + length;
    }
    const lines = [];
    for (let at = 0; at < bytes.length; at += 16)
      lines.push(at.toString(16).padStart(4, '0') + '  ' +
                 Array.from(bytes.subarray(at, at + 16), hex2).join(' '));
    dump.textContent = lines.join('\n');
    layout();
    draw(true);
  }

  // ---- Summary ----
  // The window's title names the files, to tell several pages apart.
  if (files.length > 0)
    document.title = files.map(f => valueText(f.name)).join(', ') + ' - pfh list';
  const summary = document.getElementById('summary');
  for (const file of files) {
    const box = add(summary, 'div', undefined, 'file-summary');
    if (files.length > 1) add(box, 'strong', valueText(file.name));
    if (file.summary) {
      const s = file.summary;
      let text = s.summary;
      if (s.pieces !== null) {
        // The lines above already say how many the splitter would copy when it is not all.
        const told = s.headers === 0 || s.splitter_headers < s.headers || s.splitter_other_blocks;
        text += 'header_splitter would ' +
                (told ? 'make '
                      : 'copy ' + (s.headers === 1 ? 'the header' : 'all ' + s.headers + ' headers') +
                            ' into ') +
                s.pieces + (s.pieces === 1 ? ' piece' : ' pieces') +
                (s.pieces === 1 ? ' (KW__0000.PFH)' : '') +
                (s.pieces > 1 ? ' (KW__0000.PFH to ' + pieceName(s.pieces - 1) + ')' : '');
      }
      add(box, 'pre', text);
    }
    for (const e of file.errors) add(box, 'pre', e, 'error');
  }

  function layout() {
    const h = document.querySelector('header').offsetHeight;
    document.documentElement.style.setProperty('--header-height', h + 'px');
  }

  layout();
  headButtons.forEach((b, i) => {
    if (sortedBy && sortedBy.column === i) b.setAttribute('aria-sort', sortedBy.direction);
  });
  applyFilter();
  performance.mark('pfh-first-rows');
  document.body.dataset.ready = 'true';
})();
