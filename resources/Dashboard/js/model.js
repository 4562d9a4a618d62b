// The page's reading of a Snapshot: counts per status, area and account,
// the records of one view, search, the overview line and the Fristen groups.
(function (root) {
  'use strict';

  var dates = typeof require === 'function' ? require('./dates.js') : root.QH.dates;
  var wording = typeof require === 'function' ? require('./wording.js') : root.QH.wording;

  var IMPORT_ACCOUNT = 'import';

  function effectiveArea(record) { return record.area || record.category; }

  // Lower case without accents, with ß as ss, so "Gruesse", "grüße" and
  // "GRÜSSE" all find "Grüße".
  function fold(text) {
    return String(text || '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
      .replace(/ß/g, 'ss');
  }

  var keyCache = new Map();
  function searchKey(record) {
    var raw = [record.subject, record.sender, record.summary, record.action, record.evidence, record.excerpt]
      .join('\n');
    var hit = keyCache.get(record.id);
    if (hit && hit.raw === raw) return hit.key;
    var key = fold(raw).replace(/ue/g, 'u').replace(/oe/g, 'o').replace(/ae/g, 'a');
    keyCache.set(record.id, { raw: raw, key: key });
    return key;
  }

  // Search terms of a query: every word must occur in subject, sender,
  // summary, action, deadline sentence or excerpt.
  function queryTerms(query) {
    return fold(query).replace(/ue/g, 'u').replace(/oe/g, 'o').replace(/ae/g, 'a')
      .split(/\s+/).filter(Boolean);
  }

  function matches(record, terms) {
    if (!terms.length) return true;
    var key = searchKey(record);
    for (var i = 0; i < terms.length; i++) if (key.indexOf(terms[i]) < 0) return false;
    return true;
  }

  // The lower-cased address of a From text ("Name <a@b>" or "a@b"), as
  // sender rules are keyed; '' when it holds no address.
  function senderKey(sender) {
    var text = String(sender || '').trim();
    var m = /<([^<>]*)>\s*$/.exec(text);
    var address = (m ? m[1] : text).trim().toLowerCase();
    return /^[^@\s<>]+@[^@\s<>]+$/.test(address) ? address : '';
  }

  // The sender rules as a list sorted by address: [{address, area}].
  function senderRules(senderAreas) {
    var map = senderAreas && typeof senderAreas === 'object' && !Array.isArray(senderAreas) ? senderAreas : {};
    return Object.keys(map).sort().filter(function (k) { return typeof map[k] === 'string'; })
      .map(function (k) { return { address: k, area: map[k] }; });
  }

  function zeroCounts(list) {
    var out = {};
    list.forEach(function (e) { out[e.key] = 0; });
    return out;
  }

  // Everything the views need from one Snapshot, counted in one pass over
  // the records: the counts, the open records (the default view) and the
  // days of open deadlines (the overview).
  function buildView(snapshot) {
    var s = snapshot || {};
    var records = Array.isArray(s.records) ? s.records : [];
    var accounts = Array.isArray(s.accounts) ? s.accounts : [];
    var byId = new Map();
    var open = [];
    var deadlineDays = [];
    var hasImports = false;
    var counts = { all: 0, status: zeroCounts(wording.STATUSES), area: zeroCounts(wording.AREAS), account: {},
      deadlines: 0 };
    accounts.forEach(function (a) { counts.account[a.id] = 0; });
    counts.account[IMPORT_ACCOUNT] = 0;
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      byId.set(r.id, r);
      if (r.account === IMPORT_ACCOUNT) hasImports = true;
      if (r.done) { counts.status.done++; continue; }
      open.push(r);
      counts.all++;
      counts.status[r.status] = (counts.status[r.status] || 0) + 1;
      var area = effectiveArea(r);
      counts.area[area] = (counts.area[area] || 0) + 1;
      counts.account[r.account] = (counts.account[r.account] || 0) + 1;
      var day = dates.parseDay(r.deadline);
      if (day !== null) { counts.deadlines++; deadlineDays.push(day); }
    }
    var accountsById = new Map();
    accounts.forEach(function (a) { accountsById.set(a.id, a); });
    return {
      records: records, byId: byId, open: open, deadlineDays: deadlineDays, accounts: accounts,
      accountsById: accountsById, counts: counts,
      presets: Array.isArray(s.imapPresets) ? s.imapPresets : [], syncing: !!s.syncing, hasImports: hasImports,
      senderAreas: s.senderAreas && typeof s.senderAreas === 'object' ? s.senderAreas : {},
      // null: a core that knows no notification setting (the switch is not shown).
      notifications: typeof s.notifications === 'boolean' ? s.notifications : null,
      empty: accounts.length === 0 && records.length === 0
    };
  }

  // Whether a record belongs to a view ({kind: all|status|area|account|fristen}).
  function inView(record, filter) {
    switch (filter.kind) {
      case 'status': return filter.key === 'done' ? !!record.done : !record.done && record.status === filter.key;
      case 'area': return !record.done && effectiveArea(record) === filter.key;
      case 'account': return !record.done && record.account === filter.id;
      case 'fristen': return !record.done && dates.parseDay(record.deadline) !== null;
      case 'any': return true; // a search: every brief, done ones too
      default: return !record.done;
    }
  }

  function byDeadline(a, b) {
    return a.deadline < b.deadline ? -1 : a.deadline > b.deadline ? 1 : 0;
  }

  // The records of a view that match the query, in store order (newest
  // first), or soonest deadline first for Fristen.
  function selectRecords(view, filter, query) {
    var terms = queryTerms(query);
    if (filter.kind === 'all' && !terms.length && view.open) return view.open.slice();
    var out = [];
    for (var i = 0; i < view.records.length; i++) {
      var r = view.records[i];
      if (inView(r, filter) && matches(r, terms)) out.push(r);
    }
    if (filter.kind === 'fristen') out.sort(byDeadline);
    return out;
  }

  // Records sorted by deadline, grouped by the week of their deadline.
  function fristenGroups(sorted, now) {
    var today = dates.localDay(now);
    var groups = [];
    sorted.forEach(function (r) {
      var label = dates.weekLabel(dates.parseDay(r.deadline), today);
      var last = groups[groups.length - 1];
      if (!last || last.label !== label) groups.push(last = { label: label, records: [] });
      last.records.push(r);
    });
    return groups;
  }

  // The overview: urgent briefs, and open deadlines due this week and today.
  function overview(view, now) {
    var today = dates.localDay(now);
    var weekEnd = dates.weekStart(today) + 6;
    var out = { urgent: view.counts.status.urgent || 0, week: 0, today: 0, overdue: 0 };
    var days = view.deadlineDays;
    for (var i = 0; i < days.length; i++) {
      var day = days[i];
      if (day < today) out.overdue++;
      else if (day <= weekEnd) out.week++;
      if (day === today) out.today++;
    }
    return out;
  }

  // The overview as parts, each with the view it leads to.
  function overviewParts(o) {
    var parts = [{ view: 'status:urgent', tone: o.urgent ? 'urgent' : 'calm',
      text: wording.count(o.urgent, 'dringende Nachricht', 'dringende Nachrichten') }];
    var week = o.week === 1 ? '1 Frist diese Woche' : o.week + ' Fristen diese Woche';
    if (o.week || o.today) week += ', davon ' + o.today + ' heute';
    parts.push({ view: 'fristen', tone: o.today ? 'today' : 'calm', text: week });
    if (o.overdue) parts.push({ view: 'fristen', tone: 'overdue', text: o.overdue + ' überfällig' });
    return parts;
  }

  function overviewText(o) {
    return overviewParts(o).map(function (p) { return p.text; }).join(' · ');
  }

  var api = {
    IMPORT_ACCOUNT: IMPORT_ACCOUNT, effectiveArea: effectiveArea, senderKey: senderKey, senderRules: senderRules, fold: fold, queryTerms: queryTerms,
    matches: matches, buildView: buildView, inView: inView, selectRecords: selectRecords,
    fristenGroups: fristenGroups, overview: overview, overviewParts: overviewParts, overviewText: overviewText
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).model = api;
})(this);
