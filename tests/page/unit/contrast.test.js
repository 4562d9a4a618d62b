// Every text colour of the page keeps a contrast of at least 4.5:1 on the
// backgrounds it is used on, in light and in dark mode. The colours are read
// from the page's own style sheet.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const css = fs.readFileSync(path.join(__dirname, '../../../resources/Dashboard/styles.css'), 'utf8');

function variables(block) {
  const out = {};
  for (const m of block.matchAll(/--([a-z-]+):\s*(#[0-9a-f]{6})\b/gi)) out[m[1]] = m[2];
  return out;
}
const light = variables(css.slice(css.indexOf(':root {'), css.indexOf('@media (prefers-color-scheme: dark)')));
const darkStart = css.indexOf('@media (prefers-color-scheme: dark)');
const dark = Object.assign({}, light, variables(css.slice(darkStart, css.indexOf('* {', darkStart))));

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// [text, background] pairs as the style sheet uses them.
const PAIRS = [
  ...['bg', 'surface', 'sidebar', 'selected', 'hover', 'nav-current'].flatMap((bg) => [['text', bg], ['muted', bg]]),
  ['urgent-fg', 'nav-current'], ['text', 'mark'],
  ['accent', 'surface'], ['accent', 'sidebar'], ['accent', 'selected'], ['accent-text', 'accent'],
  ...['urgent', 'open', 'routine', 'info', 'done'].flatMap((s) => [[`${s}-fg`, `${s}-bg`], [`${s}-fg`, 'surface'],
    [`${s}-fg`, 'sidebar']]),
  ['text', 'open-bg'], ['text', 'urgent-bg'], ['surface', 'urgent-fg'], ['urgent-fg', 'selected']
];

test('text colours keep 4.5:1 in light and dark', () => {
  assert.ok(Object.keys(light).length > 20 && dark.bg !== light.bg, 'both palettes found');
  for (const [name, palette] of [['light', light], ['dark', dark]]) {
    for (const [fg, bg] of PAIRS) {
      assert.ok(palette[fg] && palette[bg], `${name}: --${fg} and --${bg} exist`);
      const ratio = contrast(palette[fg], palette[bg]);
      assert.ok(ratio >= 4.5, `${name}: --${fg} on --${bg} is ${ratio.toFixed(2)}:1`);
    }
  }
});

// The current sidebar entry stands out from the sidebar: its accent bar is a
// graphic that keeps 3:1 (the measure for non-text marks) on the sidebar and
// on the entry's own tint, and the tint itself is visibly another colour.
test('the current sidebar entry stands out in light and dark', () => {
  for (const [name, palette] of [['light', light], ['dark', dark]]) {
    for (const bg of ['sidebar', 'nav-current']) {
      const ratio = contrast(palette['nav-bar'], palette[bg]);
      assert.ok(ratio >= 3, `${name}: --nav-bar on --${bg} is ${ratio.toFixed(2)}:1`);
    }
    const tint = contrast(palette['nav-current'], palette.sidebar);
    assert.ok(tint >= 1.12, `${name}: --nav-current against --sidebar is only ${tint.toFixed(2)}:1`);
  }
  assert.ok(/\.nav-item\[aria-current="page"\][^}]*var\(--nav-bar\)/.test(css), 'the bar is drawn with --nav-bar');
});

// The switch "Benachrichtigungen" is a graphic: its track keeps 3:1 on the
// card, and its knob 3:1 on the track, switched on and off.
test('the notification switch stands out on and off, in light and dark', () => {
  const GRAPHIC = [['muted', 'surface'], ['accent', 'surface'], ['surface', 'muted'], ['accent-text', 'accent']];
  for (const [name, palette] of [['light', light], ['dark', dark]]) {
    for (const [fg, bg] of GRAPHIC) {
      const ratio = contrast(palette[fg], palette[bg]);
      assert.ok(ratio >= 3, `${name}: --${fg} on --${bg} is ${ratio.toFixed(2)}:1`);
    }
  }
  assert.ok(/\.switch \{[^}]*background: var\(--muted\)/.test(css), 'the track off is drawn with --muted');
  assert.ok(/\.switch-knob \{[^}]*background: var\(--surface\)/.test(css), 'the knob off is drawn with --surface');
  assert.ok(/\.switch\[aria-checked="true"\] \.switch-knob \{[^}]*background: var\(--accent-text\)/.test(css),
    'the knob on is drawn with --accent-text');
});
