// What the program embeds is pages/dist, whole: it must hold exactly the page
// shell, one script, one style sheet and the background picture, and the
// shell must point at the files the build actually wrote.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(join(dir, e.name)) : [relative(dist, join(dir, e.name))],
  );
}

const files = filesUnder(dist).sort();
const script = files.find((f) => /^assets\/index-[\w-]{6,12}\.js$/.test(f));
const style = files.find((f) => /^assets\/index-[\w-]{6,12}\.css$/.test(f));
const html = readFileSync(join(dist, 'index.html'), 'utf8');

describe('pages/dist', () => {
  it('holds the shell, one script, one style sheet and the picture, nothing else', () => {
    assert.ok(script, `no hashed script in ${files}`);
    assert.ok(style, `no hashed style sheet in ${files}`);
    assert.deepEqual(files, [script, style, 'index.html', 'installer_bg.webp'].sort());
  });

  it('has a page shell of the expected structure', () => {
    assert.match(html, /^<!doctype html>\n<html lang="en">\n/);
    assert.ok(!html.includes('\r'), 'line feeds only');
    const { document } = new JSDOM(html).window;
    assert.equal(document.documentElement.getAttribute('lang'), 'en');

    const head = [...document.head.children].map((e) => [
      e.tagName.toLowerCase(),
      Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])),
    ]);
    assert.equal(head.length, 6, html);
    const [charset, icon, viewport, title, module, sheet] = head;
    assert.deepEqual(charset, ['meta', { charset: 'UTF-8' }]);
    assert.equal(icon[0], 'link');
    assert.deepEqual({ ...icon[1], href: undefined }, { rel: 'icon', type: 'image/svg+xml', href: undefined });
    assert.match(icon[1].href, /^\/[^/]+\.svg$/);
    assert.ok(!files.includes(icon[1].href.slice(1)), 'the icon is not one of the page files');
    assert.deepEqual(viewport, ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1.0' }]);
    assert.equal(title[0], 'title');
    assert.ok(document.title.trim().length > 0);
    assert.deepEqual(module, ['script', { type: 'module', crossorigin: '', src: '/' + script }]);
    assert.deepEqual(sheet, ['link', { rel: 'stylesheet', crossorigin: '', href: '/' + style }]);

    const body = document.body;
    assert.equal(body.children.length, 1);
    assert.equal(body.children[0].tagName, 'MAIN');
    assert.equal(body.children[0].childNodes.length, 0);
    assert.equal(body.textContent.trim(), '');
  });

  it('orders the style sheet: global rules, then App, the screens and the indicator as imported', () => {
    const css = readFileSync(join(dist, style), 'utf8');
    assert.match(css, /^@font-face\{[^}]*font-family:Uncut Sans/);
    assert.match(css, /url\(src\/uncut\/UncutSansVariable\.woff2\)/);
    const order = ['App', 'IntroductionStep', 'StepIndicator', 'DestinationStep', 'InstallationStep', 'SummaryStep'];
    const firstLocal = css.search(/\.[A-Z]\w*_/);
    for (const rule of [':root{', 'body{', 'main{', '::-webkit-scrollbar-thumb:hover{']) {
      const at = css.indexOf(rule);
      assert.ok(at >= 0 && at < firstLocal, `${rule} comes before the local classes`);
    }
    const seen = [...css.matchAll(/\.([A-Z]\w*?)_[a-z]/g)].map((m) => m[1]);
    const groups = seen.filter((name, i) => name !== seen[i - 1]);
    assert.deepEqual(groups, order);
  });

  it('carries the background as a lossy extended WebP of 5760 x 4096 with an ICC profile', () => {
    const webp = readFileSync(join(dist, 'installer_bg.webp'));
    assert.equal(webp.toString('latin1', 0, 4), 'RIFF');
    assert.equal(webp.readUInt32LE(4), webp.length - 8);
    assert.equal(webp.toString('latin1', 8, 16), 'WEBPVP8X');
    const flags = webp[20];
    assert.ok(flags & 0x20, 'ICC flag set');
    assert.equal(1 + webp.readUIntLE(24, 3), 5760);
    assert.equal(1 + webp.readUIntLE(27, 3), 4096);
    const chunks = [];
    for (let at = 12; at + 8 <= webp.length; ) {
      const size = webp.readUInt32LE(at + 4);
      chunks.push(webp.toString('latin1', at, at + 4));
      at += 8 + size + (size & 1);
    }
    assert.deepEqual(chunks, ['VP8X', 'ICCP', 'VP8 ']);
    const icc = webp.subarray(38, 38 + webp.readUInt32LE(34));
    assert.equal(icc.toString('latin1', 36, 40), 'acsp');
    assert.equal(icc.toString('latin1', 16, 20), 'RGB ');
    assert.ok(webp.length > 180_000 && webp.length < 250_000, `${webp.length} bytes`);
  });
});
