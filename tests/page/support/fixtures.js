// Shared helpers of the page tests: the fixed "now" that the fixtures are
// written against, the core's lines, the fixture paths and the wording table.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const { FIXTURES, ROOT } = require('./shell.js');

const NOW = new Date('2026-03-10T09:00:00+01:00'); // a Tuesday
const wording = require(path.join(ROOT, 'resources/Dashboard/js/wording.js'));
const fixture = (name) => path.join(FIXTURES, name);
const ALL_FIXTURES = ['briefs.mbox', 'markup-img.eml', 'markup-script.eml', 'notes.txt'].map(fixture);

function artifacts() {
  const dir = process.env.QH_ARTIFACTS || path.join(ROOT, 'build/artifacts/page');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function readState(shell) {
  return JSON.parse(fs.readFileSync(path.join(shell.stateDir, 'state.json'), 'utf8'));
}

// Waits until the element's text equals the wanted text.
async function waitText(page, selector, text) {
  await page.waitForFunction(([s, t]) => {
    const n = document.querySelector(s);
    return n && !n.closest('[hidden]') && n.textContent.trim() === t;
  }, [selector, text]);
}

module.exports = { NOW, wording, fixture, ALL_FIXTURES, artifacts, readState, waitText };
