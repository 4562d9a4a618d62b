// Calendar arithmetic for deadlines and sync times, always relative to a
// given "now". Deadlines are calendar days (YYYY-MM-DD); they are compared
// as day numbers, so the change of daylight saving time never shifts them.
(function (root) {
  'use strict';

  var DAY_MS = 86400000;
  var MONTHS = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September',
    'Oktober', 'November', 'Dezember'];
  var WEEKDAYS = ['Sonntag', 'Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag'];

  // Days since 1970-01-01 for a calendar date, independent of any time zone.
  function dayNumber(y, m, d) { return Math.round(Date.UTC(y, m - 1, d) / DAY_MS); }

  // The local calendar day of a point in time.
  function localDay(now) { return dayNumber(now.getFullYear(), now.getMonth() + 1, now.getDate()); }

  // Day number of a YYYY-MM-DD text, or null when it is not a real date.
  function readDay(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    if (!m) return null;
    var y = +m[1], mo = +m[2], d = +m[3];
    var probe = new Date(Date.UTC(y, mo - 1, d));
    if (probe.getUTCMonth() !== mo - 1 || probe.getUTCDate() !== d) return null;
    return dayNumber(y, mo, d);
  }

  // Deadlines repeat across briefs and every state counts them again, so
  // the days of recent texts are kept (a bounded number).
  var DAY_CACHE_LIMIT = 4096;
  var dayCache = new Map();
  function parseDay(text) {
    if (!text) return null;
    var day = dayCache.get(text);
    if (day !== undefined) return day;
    day = readDay(String(text));
    if (dayCache.size >= DAY_CACHE_LIMIT) dayCache.clear();
    dayCache.set(text, day);
    return day;
  }

  function partsOf(day) {
    var dt = new Date(day * DAY_MS);
    return { y: dt.getUTCFullYear(), m: dt.getUTCMonth() + 1, d: dt.getUTCDate(), wd: dt.getUTCDay() };
  }

  // Monday of the week that holds the day.
  function weekStart(day) { return day - ((partsOf(day).wd + 6) % 7); }

  function isoWeek(day) {
    var thursday = weekStart(day) + 3;
    var jan1 = dayNumber(partsOf(thursday).y, 1, 1);
    return Math.floor((thursday - jan1) / 7) + 1;
  }

  function longDate(day) {
    var p = partsOf(day);
    return WEEKDAYS[p.wd] + ', ' + p.d + '. ' + MONTHS[p.m - 1] + ' ' + p.y;
  }

  function shortDate(day, today) {
    var p = partsOf(day);
    var text = p.d + '. ' + MONTHS[p.m - 1];
    return today != null && partsOf(today).y !== p.y ? text + ' ' + p.y : text;
  }

  // The chip of a deadline: text, tone (overdue, today, soon, later) and the
  // distance in days; null without a valid deadline.
  function deadlineChip(deadline, now) {
    var day = parseDay(deadline);
    if (day === null) return null;
    var today = localDay(now);
    var days = day - today;
    var text, tone;
    if (days < -1) { text = 'überfällig seit ' + -days + ' Tagen'; tone = 'overdue'; }
    else if (days === -1) { text = 'überfällig seit gestern'; tone = 'overdue'; }
    else if (days === 0) { text = 'heute'; tone = 'today'; }
    else if (days === 1) { text = 'morgen'; tone = 'soon'; }
    else if (days <= 13) { text = 'in ' + days + ' Tagen'; tone = days <= 3 ? 'soon' : 'later'; }
    else { text = 'bis ' + shortDate(day, today); tone = 'later'; }
    return { text: text, tone: tone, days: days, title: 'Frist: ' + longDate(day) };
  }

  // Label of the week group that holds a deadline day, seen from today.
  function weekLabel(day, today) {
    if (day < today) return 'Überfällig';
    var offset = (weekStart(day) - weekStart(today)) / 7;
    if (offset === 0) return 'Diese Woche';
    if (offset === 1) return 'Nächste Woche';
    var start = weekStart(day), end = start + 6;
    var a = partsOf(start), b = partsOf(end);
    var range = a.m === b.m ? a.d + '.–' + b.d + '. ' + MONTHS[b.m - 1]
      : a.d + '. ' + MONTHS[a.m - 1] + ' – ' + b.d + '. ' + MONTHS[b.m - 1];
    if (b.y !== partsOf(today).y) range += ' ' + b.y;
    return 'KW ' + isoWeek(day) + ' · ' + range;
  }

  function twoDigits(n) { return (n < 10 ? '0' : '') + n; }

  function clock(t) { return twoDigits(t.getHours()) + ':' + twoDigits(t.getMinutes()); }

  // When an account was last synchronised, in words relative to now.
  function lastSyncText(iso, now) {
    var t = iso ? new Date(iso) : null;
    if (!t || isNaN(t.getTime()) || t.getUTCFullYear() <= 1) return 'Noch nicht abgeglichen';
    var seconds = (now.getTime() - t.getTime()) / 1000;
    var days = localDay(now) - localDay(t);
    if (seconds < 60) return 'Gerade eben abgeglichen';
    if (seconds < 3600 && days === 0) return 'Vor ' + Math.floor(seconds / 60) + ' Min. abgeglichen';
    if (days === 0) return 'Heute um ' + clock(t) + ' abgeglichen';
    if (days === 1) return 'Gestern um ' + clock(t) + ' abgeglichen';
    return 'Am ' + twoDigits(t.getDate()) + '.' + twoDigits(t.getMonth() + 1) + '.' + t.getFullYear() +
      ' abgeglichen';
  }

  // A received date for the list: the time today, "gestern", or the date.
  function receivedText(iso, now) {
    var t = iso ? new Date(iso) : null;
    if (!t || isNaN(t.getTime())) return '';
    var days = localDay(now) - localDay(t);
    if (days === 0) return clock(t);
    if (days === 1) return 'gestern';
    var text = t.getDate() + '. ' + MONTHS[t.getMonth()].slice(0, 3) + (t.getMonth() === 4 ? '' : '.');
    return t.getFullYear() === now.getFullYear() ? text : text + ' ' + t.getFullYear();
  }

  // Milliseconds until the next local midnight, for re-wording chips.
  function msToNextDay(now) {
    var next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 1);
    return next.getTime() - now.getTime();
  }

  var api = {
    dayNumber: dayNumber, localDay: localDay, parseDay: parseDay, weekStart: weekStart, isoWeek: isoWeek,
    longDate: longDate, deadlineChip: deadlineChip, weekLabel: weekLabel, lastSyncText: lastSyncText,
    receivedText: receivedText, msToNextDay: msToNextDay
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).dates = api;
})(this);
