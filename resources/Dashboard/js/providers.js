// Which way in suits an e-mail address: GMX addresses take the GMX sign-in
// with the mailed code, the addresses of the known IMAP providers take the
// IMAP form with their preset, anything else the IMAP form with a server of
// its own. Also the checks that the sign-in forms make before they send.
(function (root) {
  'use strict';

  var GMX_DOMAINS = ['gmx.de', 'gmx.net', 'gmx.at', 'gmx.ch'];
  // Address domain -> IMAP preset id (the presets of the core's snapshot).
  var PRESET_DOMAINS = {
    'web.de': 'webde',
    'icloud.com': 'icloud', 'me.com': 'icloud', 'mac.com': 'icloud',
    'yahoo.com': 'yahoo', 'yahoo.de': 'yahoo', 'ymail.com': 'yahoo',
    'mailbox.org': 'mailbox',
    't-online.de': 'telekom', 'magenta.de': 'telekom'
  };

  function domainOf(email) {
    var m = /^[^@\s]+@([^@\s]+\.[^@\s]+)$/.exec(String(email || '').trim());
    return m ? m[1].toLowerCase() : '';
  }

  // {way: 'gmx'} | {way: 'imap', preset: id or ''} | null (no address yet).
  function suggest(email) {
    var domain = domainOf(email);
    if (!domain) return null;
    if (GMX_DOMAINS.indexOf(domain) >= 0) return { way: 'gmx' };
    if (Object.prototype.hasOwnProperty.call(PRESET_DOMAINS, domain)) return { way: 'imap', preset: PRESET_DOMAINS[domain] };
    if (/^yahoo\.[a-z.]+$/.test(domain)) return { way: 'imap', preset: 'yahoo' };
    return { way: 'imap', preset: '' };
  }

  // The port field as a number, or null when it is not one from 1 to 65535.
  function portOf(text) {
    var t = String(text || '').trim();
    if (!/^\d{1,5}$/.test(t)) return null;
    var n = parseInt(t, 10);
    return n >= 1 && n <= 65535 ? n : null;
  }

  var api = { suggest: suggest, domainOf: domainOf, portOf: portOf, GMX_DOMAINS: GMX_DOMAINS };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).providers = api;
})(this);
