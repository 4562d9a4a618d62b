// The sidebar: the views (all open briefs, Fristen), the statuses, the seven
// areas with their counts, and the accounts with their state.
(function (root) {
  'use strict';

  var QH = root.QH;
  var el = QH.dom.el;

  function item(viewKey, label, count, current, extra) {
    var attrs = { type: 'button', class: 'nav-item' + (extra && extra.cls ? ' ' + extra.cls : ''), 'data-view': viewKey,
      'aria-current': viewKey === current ? 'page' : null, title: extra && extra.title ? extra.title : null };
    var children = [];
    if (extra && extra.dot) children.push(el('span', { class: 'dot ' + extra.dot, 'aria-hidden': 'true' }));
    children.push(el('span', { class: 'nav-label', text: label }));
    if (count !== null && count !== undefined) children.push(el('span', { class: 'count', text: String(count) }));
    if (count !== null && count !== undefined) attrs['aria-label'] = label + ', ' + count;
    return el('li', null, [el('button', attrs, children)]);
  }

  function section(title, items, id) {
    return el('section', { class: 'nav-section', 'aria-labelledby': id }, [
      el('h2', { class: 'nav-title', id: id, text: title }),
      el('ul', { class: 'nav-list' }, items)
    ]);
  }

  function accountItem(a, view, current, now) {
    var state = QH.wording.accountState(a);
    var lines = [el('span', { class: 'acc-name' }, [
      el('span', { class: 'dot tone-' + state.tone, 'aria-hidden': 'true' }),
      el('span', { class: 'nav-label', text: a.email || a.label })]),
    el('span', { class: 'acc-state tone-' + state.tone, text: QH.wording.shortText(state.text), title: state.text })];
    if (a.active && !a.error) lines.push(el('span', { class: 'acc-sub', text: QH.dates.lastSyncText(a.last, now) }));
    if (a.limited) lines.push(el('span', { class: 'acc-sub', text: QH.wording.LIMITED_TEXT }));
    var key = 'account:' + a.id;
    return el('li', null, [el('button', { type: 'button', class: 'nav-item account', 'data-view': key,
      'aria-current': key === current ? 'page' : null,
      'aria-label': (a.email || a.label) + ', ' + QH.wording.providerLabel(a.provider) + ', ' + state.text }, lines)]);
  }

  // How far each sidebar is scrolled, kept by its scroll events: reading
  // scrollTop during a redraw would force a layout of the whole page. A
  // sidebar starts unscrolled, before its first render.
  var scrolled = new WeakMap();
  function scrollOf(nav) {
    if (!scrolled.has(nav)) {
      scrolled.set(nav, 0);
      nav.addEventListener('scroll', function () { scrolled.set(nav, nav.scrollTop); }, { passive: true });
    }
    return scrolled.get(nav);
  }

  function render(nav, view, current, now) {
    var focused = nav.contains(document.activeElement) ? document.activeElement.getAttribute('data-view') : null;
    var scroll = scrollOf(nav);
    var c = view.counts;
    var parts = [
      section('Übersicht', [
        item('all', 'Unerledigt', c.all, current, { title: 'Alles, was du noch nicht als erledigt markiert hast' }),
        item('fristen', 'Fristen', c.deadlines, current)
      ], 'nav-overview'),
      section('Status', QH.wording.STATUSES.map(function (s) {
        return item('status:' + s.key, s.label, c.status[s.key], current, { dot: 'status-' + s.key, title: s.hint });
      }), 'nav-status'),
      section('Bereiche', QH.wording.AREAS.map(function (a, i) {
        return item('area:' + a.key, a.label, c.area[a.key], current, { cls: 'area-item' });
      }), 'nav-areas')
    ];
    var accounts = view.accounts.map(function (a) { return accountItem(a, view, current, now); });
    if (view.hasImports) {
      accounts.push(item('account:' + QH.model.IMPORT_ACCOUNT, 'Importierte Dateien', c.account.import, current,
        { cls: 'import' }));
    }
    accounts.push(item('accounts', 'Alle Konten', null, current,
      { cls: 'manage', title: 'Konten hinzufügen, abmelden oder entfernen' }));
    parts.push(section('Konten', accounts, 'nav-accounts'));
    QH.dom.clear(nav);
    parts.forEach(function (p) { nav.appendChild(p); });
    if (scroll) nav.scrollTop = scroll;
    if (focused) {
      var again = nav.querySelector('[data-view="' + focused.replace(/"/g, '') + '"]');
      if (again) again.focus();
    }
  }

  QH.sidebar = { render: render };
})(this);
