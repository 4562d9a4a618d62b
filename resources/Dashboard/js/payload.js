// Decodes what the shell delivers to window.Quellhafen.receive: the standard
// Base64 form of the UTF-8 bytes of one JSON object. Returns the object, or
// null when the text is not Base64, not UTF-8 JSON, or not an object.
(function (root) {
  'use strict';

  var utf8 = new TextDecoder('utf-8', { fatal: false });

  function base64ToBytes(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function decodePayload(text) {
    if (typeof text !== 'string' || text === '') return null;
    try {
      var value = JSON.parse(utf8.decode(base64ToBytes(text)));
      return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  var api = { decodePayload: decodePayload };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else (root.QH = root.QH || {}).payload = api;
})(this);
