// The list of briefs. Only the rows near the viewport are in the document
// (spacers of measured or estimated height stand for the rest), so 1600
// briefs cost what a screenful costs. Rows are kept by record id and rebuilt
// only when their record changed, so a new state keeps scroll position,
// focus, selection and open details.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;

  function createList(container, scroller, handlers) {
    var rows = new Map();       // record id -> {node, sig}
    var heads = new Map();      // group label -> node
    var expanded = new Set();
    var entries = [];           // [{key, record} | {key, label}]
    var selectedId = null;
    // terms: search words to highlight; hide: what the current view
    // already says ({status, imported}); locked: no edits possible.
    // shell: the native shell is there (actions it answers are offered);
    // senderAreas: the sender rules, lower-cased address -> area.
    var ctx = { today: 0, now: new Date(), accounts: new Map(), terms: [], hide: {}, locked: false, compact: false,
      shell: false, senderAreas: {} };

    function ruleOf(r) {
      var key = QH.model.senderKey(r.sender);
      return key && Object.prototype.hasOwnProperty.call(ctx.senderAreas, key) ? ctx.senderAreas[key] : '';
    }

    function signature(r) {
      return [r.subject, r.sender, r.summary, r.action, r.deadline, r.evidence, r.excerpt, r.status, r.category,
        r.area, !!r.done, !!r.partial, r.account, r.date, ctx.today, ctx.terms.join(' '), ctx.hide.status || '',
        !!ctx.hide.imported, ctx.locked, ctx.shell, ruleOf(r)].join('\u0001');
    }

    function chip(cls, text, title) { return el('span', { class: 'chip ' + cls, text: text, title: title }); }

    // Text with the search words marked.
    function marked(tag, props, text) {
      var node = el(tag, props);
      QH.search.pieces(text, ctx.terms).forEach(function (p) {
        node.appendChild(p.hit ? el('mark', { text: p.text }) : document.createTextNode(p.text));
      });
      return node;
    }

    function areaControl(r) {
      var effective = QH.model.effectiveArea(r);
      var select = el('select', { class: 'area-select' + (r.area ? ' overridden' : ''),
        'aria-label': 'Bereich' + (r.area ? ' (geändert)' : ''), disabled: ctx.locked });
      QH.wording.AREAS.forEach(function (a, i) {
        var label = a.label + (a.key === r.category ? ' (automatisch)' : '');
        var opt = el('option', { value: a.key, text: label });
        if (a.key === effective) opt.selected = true;
        select.appendChild(opt);
      });
      select.addEventListener('change', function () { handlers.area(r.id, select.value); });
      var box = el('span', { class: 'area' }, [select]);
      if (r.area) {
        box.appendChild(el('button', { type: 'button', class: 'link reset', text: 'Zurücksetzen', disabled: ctx.locked,
          'aria-label': 'Bereich zurücksetzen auf ' + QH.wording.areaLabel(r.category),
          onclick: function () { handlers.area(r.id, ''); } }));
      }
      // A chosen area (or a rule that points elsewhere) can be remembered
      // for every new message of this sender.
      var rule = ruleOf(r), address = QH.model.senderKey(r.sender);
      if (address && rule && rule === effective) {
        box.appendChild(el('span', { class: 'rule-note', text: 'Immer für diesen Absender',
          title: 'Neue Nachrichten von ' + address + ' landen in ' + QH.wording.areaLabel(rule) + '.' }));
      } else if (address && (r.area || rule)) {
        box.appendChild(el('button', { type: 'button', class: 'link sender-rule', text: 'Immer für diesen Absender',
          disabled: ctx.locked, 'aria-label': 'Immer ' + QH.wording.areaLabel(effective) + ' für ' + address,
          onclick: function () { handlers.senderRule(r.id, select.value); } }));
      }
      return box;
    }

    function detail(r) {
      var box = el('div', { class: 'detail', id: 'detail-' + r.id });
      if (r.evidence) {
        box.appendChild(el('p', { class: 'detail-label', text: 'Hier steht die Frist' }));
        box.appendChild(marked('blockquote', { class: 'evidence' }, r.evidence));
      }
      box.appendChild(el('p', { class: 'detail-label', text: 'Auszug' }));
      box.appendChild(marked('p', { class: 'excerpt' }, r.excerpt || 'Kein Auszug vorhanden.'));
      var facts = el('dl', { class: 'facts' });
      function fact(k, v) { if (v) { facts.appendChild(el('dt', { text: k })); facts.appendChild(el('dd', { text: v })); } }
      fact('Von', r.sender);
      var account = ctx.accounts.get(r.account);
      if (r.account === QH.model.IMPORT_ACCOUNT) fact('Quelle', 'Importierte Datei');
      else fact('Konto', account ? account.email : '');
      var received = r.date ? new Date(r.date) : null;
      if (received && !isNaN(received)) fact('Empfangen', received.toLocaleString('de-DE', { dateStyle: 'full', timeStyle: 'short' }));
      if (r.deadline) fact('Frist', QH.dates.longDate(QH.dates.parseDay(r.deadline) || 0));
      box.appendChild(facts);
      if (r.partial) box.appendChild(el('p', { class: 'detail-note', text: 'Diese Nachricht konnte nur teilweise gelesen werden; die Kurzfassung beruht auf dem gelesenen Teil.' }));
      // What the shell answers (the original, the calendar file) is offered
      // only inside the application.
      if (ctx.shell) {
        var actions = el('div', { class: 'detail-actions' });
        var subject = r.subject || 'ohne Betreff';
        var inMail = account && account.provider === 'apple';
        actions.appendChild(el('button', { type: 'button', class: 'btn small original-btn', text: 'Original anzeigen',
          disabled: ctx.locked, 'aria-keyshortcuts': 'o', 'aria-label': 'Original anzeigen: ' + subject,
          title: inMail ? 'Öffnet die Nachricht in Apple Mail' : 'Zeigt den Text der ursprünglichen Nachricht',
          onclick: function (ev) { handlers.original(r.id, ev.currentTarget); } }));
        if (QH.dates.parseDay(r.deadline) !== null) {
          actions.appendChild(el('button', { type: 'button', class: 'btn small calendar-btn', text: 'In den Kalender',
            disabled: ctx.locked, 'aria-label': 'Frist in den Kalender: ' + subject,
            title: 'Sichert die Frist als Kalenderdatei (.ics) mit einer Erinnerung einen Tag vorher',
            onclick: function (ev) { handlers.calendar(r.id, ev.currentTarget); } }));
        }
        box.appendChild(actions);
      }
      return box;
    }

    function buildRow(r) {
      var from = QH.dom.splitSender(r.sender);
      var isOpen = expanded.has(r.id);
      var statusKey = r.done ? 'done' : r.status;
      var li = el('li', { class: 'row status-' + statusKey + (r.done ? ' is-done' : '') + (isOpen ? ' expanded' : '') +
        (r.id === selectedId ? ' selected' : ''), 'data-key': r.id });
      var box = el('input', { type: 'checkbox', class: 'done-box', 'aria-label': 'Erledigt: ' + (r.subject || 'ohne Betreff'),
        disabled: ctx.locked });
      box.checked = !!r.done;
      box.addEventListener('change', function () { handlers.done(r.id, box.checked); });
      var open = el('button', { type: 'button', class: 'row-open', 'aria-expanded': isOpen ? 'true' : 'false',
        'aria-controls': 'detail-' + r.id }, [
        el('span', { class: 'row-top' }, [
          el('span', { class: 'status-dot', 'aria-hidden': 'true' }),
          marked('span', { class: 'sender', title: from.address || null }, from.name),
          el('span', { class: 'received', text: QH.dates.receivedText(r.date, ctx.now) })
        ]),
        marked('span', { class: 'subject' }, r.subject || '(ohne Betreff)'),
        marked('span', { class: 'summary' }, QH.wording.summaryText(r.summary))
      ]);
      open.addEventListener('click', function () { select(r.id, false); toggle(r.id); });
      var chips = el('div', { class: 'chips' });
      // Chips that repeat the view are left out; a done brief is past its
      // deadline without being overdue.
      if (statusKey !== 'info' && ctx.hide.status !== statusKey) {
        chips.appendChild(chip('status status-' + statusKey, QH.wording.statusLabel(statusKey),
          QH.wording.statusHint(statusKey)));
      }
      if (r.action) chips.appendChild(marked('span', { class: 'chip action' }, r.action));
      var d = QH.dates.deadlineChip(r.deadline, ctx.now);
      if (d && !(r.done && d.tone === 'overdue')) chips.appendChild(chip('deadline tone-' + d.tone, d.text, d.title));
      if (r.account === QH.model.IMPORT_ACCOUNT && !ctx.hide.imported) chips.appendChild(chip('note', 'Importiert'));
      if (r.partial) chips.appendChild(chip('note', 'Nur teilweise gelesen'));
      chips.appendChild(areaControl(r));
      var main = el('div', { class: 'row-main' }, [open, chips]);
      if (isOpen) main.appendChild(detail(r));
      li.appendChild(box);
      li.appendChild(main);
      li.addEventListener('focusin', function () { select(r.id, false); });
      return li;
    }

    function nodeFor(entry, index) {
      var node;
      if (entry.label !== undefined) {
        node = heads.get(entry.label);
        if (!node) heads.set(entry.label, node = el('li', { class: 'group-head', 'data-key': entry.key },
          [el('h2', { text: entry.label })]));
        return node;
      }
      var r = entry.record, sig = signature(r), cached = rows.get(r.id);
      if (cached && cached.sig === sig) {
        // The controls may hold a value the user chose that did not last
        // (a refused edit): show the record's own.
        node = cached.node;
        node.querySelector('.done-box').checked = !!r.done;
        node.querySelector('.area-select').value = QH.model.effectiveArea(r);
      } else {
        node = buildRow(r);
        if (cached && cached.node.parentNode === container) container.replaceChild(node, cached.node);
        rows.set(r.id, { node: node, sig: sig });
      }
      node.classList.toggle('selected', r.id === selectedId);
      node.setAttribute('aria-posinset', String(index + 1));
      node.setAttribute('aria-setsize', String(entries.length));
      return node;
    }

    // --- Windowing: the rows near the viewport are in the document; spacers
    // stand for the others, sized from measured (or estimated) heights.

    var GAP = 8;
    var OVERSCAN = 700;
    var heights = new Map();   // entry key -> measured height including the gap
    var offsets = [0];         // offsets[i]: top of entry i within the list
    var windowStart = 0, windowEnd = 0;
    var topSpacer = el('li', { class: 'spacer-row', 'aria-hidden': 'true', 'data-key': '\u0000top' });
    var bottomSpacer = el('li', { class: 'spacer-row', 'aria-hidden': 'true', 'data-key': '\u0000bottom' });

    function estimate(entry) {
      return entry.label !== undefined ? 40 : expanded.has(entry.key) ? 360 : ctx.compact ? 44 : 124;
    }

    function layoutOffsets() {
      offsets = new Array(entries.length + 1);
      offsets[0] = 0;
      for (var i = 0; i < entries.length; i++) {
        var h = heights.get(entries[i].key);
        offsets[i + 1] = offsets[i] + (h === undefined ? estimate(entries[i]) : h);
      }
    }

    // Index of the entry that holds the list coordinate y.
    function indexAt(y) {
      var lo = 0, hi = entries.length;
      while (lo < hi) { var mid = (lo + hi) >> 1; if (offsets[mid + 1] <= y) lo = mid + 1; else hi = mid; }
      return Math.min(lo, Math.max(0, entries.length - 1));
    }

    function viewportRange() {
      var top = scroller.scrollTop - container.offsetTop;
      return [top - OVERSCAN, top + scroller.clientHeight + OVERSCAN];
    }

    // Until rows were first shown, the page is at its top and nothing was
    // measured: the window is sized by the window's height, which needs no
    // layout, so that the first rows cost one layout of the page, not one
    // before they are put in and one after.
    var shownRows = false;
    function firstRange() { return [-OVERSCAN, root.innerHeight + OVERSCAN]; }

    // Puts entries [start, end) between the spacers, measures them, and keeps
    // the first visible entry where it was when measured heights differ from
    // the estimates.
    function place(start, end) {
      windowStart = start;
      windowEnd = end;
      var wanted = [topSpacer];
      for (var i = start; i < end; i++) wanted.push(nodeFor(entries[i], i));
      wanted.push(bottomSpacer);
      var keep = new Set(wanted);
      Array.prototype.slice.call(container.children).forEach(function (child) {
        if (!keep.has(child)) container.removeChild(child);
      });
      for (var k = 0; k < wanted.length; k++) {
        if (container.children[k] !== wanted[k]) container.insertBefore(wanted[k], container.children[k] || null);
      }
      topSpacer.style.height = offsets[start] + 'px';
      bottomSpacer.style.height = (offsets[entries.length] - offsets[end]) + 'px';
      // Nothing to measure: no layout is asked for.
      if (start === end) return;
      shownRows = true;
      var anchor = indexAt(scroller.scrollTop - container.offsetTop);
      var anchorShift = 0, changed = false;
      for (i = start; i < end; i++) {
        var h = wanted[i - start + 1].offsetHeight + GAP;
        if (heights.get(entries[i].key) !== h) {
          if (i < anchor) anchorShift += h - (offsets[i + 1] - offsets[i]);
          heights.set(entries[i].key, h);
          changed = true;
        }
      }
      if (changed) {
        layoutOffsets();
        topSpacer.style.height = offsets[start] + 'px';
        bottomSpacer.style.height = (offsets[entries.length] - offsets[end]) + 'px';
        if (anchorShift && scroller.scrollTop > container.offsetTop) scroller.scrollTop += anchorShift;
      }
    }

    // Shows the entries that the viewport needs; `mustShow` is an index that
    // has to be in the document as well (the selected row).
    function fill(mustShow) {
      if (!entries.length) { place(0, 0); return; }
      var range = shownRows ? viewportRange() : firstRange();
      var start = indexAt(Math.max(0, range[0])), end = indexAt(range[1]) + 1;
      if (mustShow >= 0) { start = Math.min(start, mustShow); end = Math.max(end, mustShow + 1); }
      place(start, Math.min(end, entries.length));
      // Heights measured just now may leave the viewport short of rows.
      range = viewportRange();
      var need = Math.min(indexAt(range[1]) + 1, entries.length);
      if (need > windowEnd) place(windowStart, need);
    }

    var scrollQueued = false;
    scroller.addEventListener('scroll', function () {
      if (scrollQueued) return;
      scrollQueued = true;
      requestAnimationFrame(function () {
        scrollQueued = false;
        var range = viewportRange();
        if (!entries.length) return;
        if (offsets[windowStart] > Math.max(0, range[0]) || offsets[windowEnd] < range[1]) fill(indexOf(selectedId));
      });
    }, { passive: true });
    window.addEventListener('resize', function () { heights.clear(); layoutOffsets(); fill(indexOf(selectedId)); });

    // Where each record's entry is, kept with the entries.
    var positions = new Map();
    function indexOf(id) {
      var i = positions.get(id);
      return i === undefined ? -1 : i;
    }

    // Shows records (optionally in labelled groups). context: {now, accounts,
    // known: the ids of the whole snapshot, terms, hide, locked}.
    function render(records, groups, context) {
      var focused = document.activeElement;
      var focusKind = container.contains(focused) ? focused.className.split(' ')[0] : null;
      var prevIndex = indexOf(selectedId);
      // The anchor: the selected entry when it is on screen, else the first
      // entry on screen; it keeps its place on screen through the update.
      var anchorKey = null, anchorOffset = 0;
      if (entries.length && scroller.scrollTop > 0) {
        var viewTop = scroller.scrollTop - container.offsetTop;
        var a = prevIndex >= 0 && offsets[prevIndex + 1] > viewTop && offsets[prevIndex] < viewTop + scroller.clientHeight
          ? prevIndex : indexAt(Math.max(0, viewTop));
        anchorKey = entries[a].key;
        anchorOffset = offsets[a] - viewTop;
      }
      ctx.now = context.now;
      ctx.today = QH.dates.localDay(context.now);
      ctx.accounts = context.accounts;
      ctx.terms = context.terms || [];
      ctx.hide = context.hide || {};
      ctx.locked = !!context.locked;
      ctx.shell = !!context.shell;
      ctx.senderAreas = context.senderAreas || {};
      entries = [];
      if (groups) {
        groups.forEach(function (g) {
          entries.push({ key: 'h:' + g.label, label: g.label });
          g.records.forEach(function (r) { entries.push({ key: r.id, record: r }); });
        });
      } else {
        for (var k = 0; k < records.length; k++) entries.push({ key: records[k].id, record: records[k] });
      }
      positions = new Map();
      for (var e = 0; e < entries.length; e++) {
        if (entries[e].record && !positions.has(entries[e].record.id)) positions.set(entries[e].record.id, e);
      }
      // Built rows stay for every record of the snapshot, so that a search
      // that widens again reuses them.
      if (context.known) rows.forEach(function (v, id) { if (!context.known.has(id)) rows.delete(id); });
      // Keep a selection; when its record left the view, select its neighbour.
      if (selectedId !== null && indexOf(selectedId) < 0) {
        var next = nearestRecord(Math.max(0, prevIndex));
        selectedId = next ? next.id : null;
      }
      if (selectedId === null && entries.length) selectedId = (nearestRecord(0) || {}).id || null;
      layoutOffsets();
      if (anchorKey !== null) {
        for (var i = 0; i < entries.length; i++) {
          if (entries[i].key === anchorKey) { scroller.scrollTop = container.offsetTop + offsets[i] - anchorOffset; break; }
        }
      }
      fill(-1);
      markSelected();
      if (focusKind && !container.contains(document.activeElement)) focusSelected(focusKind);
    }

    function nearestRecord(i) {
      for (var k = Math.min(i, entries.length - 1); k < entries.length; k++) if (entries[k] && entries[k].record) return entries[k].record;
      for (k = Math.min(i, entries.length - 1); k >= 0; k--) if (entries[k].record) return entries[k].record;
      return null;
    }

    function rowNode(id) { var c = rows.get(id); return c && c.node.parentNode === container ? c.node : null; }

    function markSelected() {
      Array.prototype.forEach.call(container.querySelectorAll('.row.selected'), function (n) {
        if (n.getAttribute('data-key') !== selectedId) n.classList.remove('selected');
      });
      var n = selectedId && rowNode(selectedId);
      if (n) n.classList.add('selected');
    }

    // Scrolls the entry into view (as "nearest" would; an entry taller than
    // the viewport shows its top) and makes sure it is in the document.
    // Heights measured on the way may differ from the estimates, so the
    // scroll is checked once more after the entry is in place.
    function reveal(index) {
      if (index < 0) return;
      for (var pass = 0; pass < 2; pass++) {
        var top = container.offsetTop + offsets[index], bottom = container.offsetTop + offsets[index + 1] - GAP;
        var tall = bottom - top > scroller.clientHeight - 24;
        if (top < scroller.scrollTop || tall) scroller.scrollTop = offsets[index] < 200 ? 0 : top - 12;
        else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight + 12;
        fill(index);
      }
    }

    function focusSelected(kind) {
      reveal(indexOf(selectedId));
      var n = selectedId && rowNode(selectedId);
      if (!n) return;
      var target = kind && n.querySelector('.' + kind) || n.querySelector('.row-open');
      target.focus({ preventScroll: true });
    }

    function select(id, focus) {
      if (id === null || indexOf(id) < 0) return;
      selectedId = id;
      markSelected();
      if (focus) focusSelected();
    }

    function move(delta) {
      var i = indexOf(selectedId);
      for (var k = i + delta; k >= 0 && k < entries.length; k += delta) {
        if (entries[k].record) { select(entries[k].record.id, true); return; }
      }
      if (i >= 0) focusSelected();
    }

    function toggle(id) {
      if (expanded.has(id)) expanded.delete(id); else expanded.add(id);
      var n = rowNode(id);
      if (!n) return;
      var isOpen = expanded.has(id);
      n.classList.toggle('expanded', isOpen);
      n.querySelector('.row-open').setAttribute('aria-expanded', isOpen ? 'true' : 'false');
      var old = n.querySelector('.detail');
      if (old) old.parentNode.removeChild(old);
      var r = entries[indexOf(id)].record;
      if (isOpen) n.querySelector('.row-main').appendChild(detail(r));
      fill(indexOf(id));
      reveal(indexOf(id));
    }

    function edge(last) {
      var list = entries.filter(function (e) { return e.record; });
      if (list.length) select(list[last ? list.length - 1 : 0].record.id, true);
    }

    return {
      render: render,
      select: select,
      move: move,
      first: function () { edge(false); },
      last: function () { edge(true); },
      toggle: function () { if (selectedId) toggle(selectedId); },
      // Selects a brief, opens its details, scrolls it into view and focuses
      // it; false when the shown entries do not hold it.
      open: function (id) {
        if (indexOf(id) < 0) return false;
        selectedId = id;
        markSelected();
        if (!expanded.has(id)) {
          // A row built while closed and now outside the window is built
          // again, opened.
          if (!rowNode(id)) { expanded.add(id); rows.delete(id); heights.delete(id); layoutOffsets(); }
          else toggle(id);
        }
        focusSelected();
        return true;
      },
      selected: function () { var i = indexOf(selectedId); return i >= 0 ? entries[i].record : null; },
      focus: function () { focusSelected(); },
      // Forgets every built row (the day changed, so every chip may differ).
      invalidate: function () { rows.forEach(function (v) { v.sig = ''; }); },
      // Compact rows: one line each; measured heights no longer hold.
      setCompact: function (on) {
        ctx.compact = !!on;
        container.classList.toggle('compact', ctx.compact);
        heights.clear();
        layoutOffsets();
        fill(indexOf(selectedId));
      },
      has: function (id) { return indexOf(id) >= 0; },
      get size() { return entries.length; }
    };
  }

  QH.list = { createList: createList };
})(this);
