// The built page in Debian's Chromium, with a fake host transport injected
// before the page's own script runs: a walk through all four screens, the
// card's box at two window sizes and the narrow-screen type size. One
// screenshot per screen goes to pages/test-results/ for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeHost } from '../fake-host.js';
import { servePages, serveVersion } from './server.mjs';

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));
const shots = fileURLToPath(new URL('../../test-results/', import.meta.url));
const VERSION = '5.0.1';
const DEFAULT = '/home/user/.local/share/Corlix Mail';

// Runs inside the page, with the test's options in window.__options: the
// default folder, and calls the host refuses (a subscription as
// "plugin:event|listen <event>") with their error values. install_app
// reports progress in steps and then holds its answer until the test lets it
// go or fails it, so the screen can be seen mid-way.
function scenario(cmd, args, host) {
  const options = window.__options;
  const key = cmd === 'plugin:event|listen' ? `${cmd} ${args.event}` : cmd;
  if (key in options.refuse) return Promise.reject(options.refuse[key]);
  switch (cmd) {
    case 'get_default_install_path':
      return options.folder;
    case 'plugin:dialog|open':
      return '/home/user/Apps';
    case 'install_app':
      return new Promise((resolve, reject) => {
        for (const p of [10, 25, 40]) host.emit('install_progress', p);
        window.__finishInstall = () => {
          for (const p of [70, 100]) host.emit('install_progress', p);
          host.emit('install_complete', args.installPath);
          resolve(null);
        };
        window.__failInstall = reject;
      });
    default:
      return host.standard(cmd, args);
  }
}

function fakeHostScript({ folder = DEFAULT, refuse = {} } = {}) {
  const options = JSON.stringify({ folder, refuse });
  return `window.__options = ${options}; window.__host = (${installFakeHost})(window, '/', ${scenario});`;
}

let browser;
let userData;
let pages;
let version;

before(async () => {
  mkdirSync(shots, { recursive: true });
  userData = mkdtempSync(join(tmpdir(), 'wizard-chromium-'));
  browser = await chromium.launchPersistentContext(userData, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1380, height: 840 },
    timeout: 30_000,
  });
  pages = await servePages(dist);
  version = await serveVersion(VERSION);
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await version?.close();
  if (userData) rmSync(userData, { recursive: true, force: true });
});

// A fresh tab with the fake host; the page's version request, whatever
// address it was built with, is answered by the given server.
async function open(viewport, versionServer = version, hostOptions = {}) {
  const page = await browser.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.setViewportSize(viewport);
  await page.addInitScript({ content: fakeHostScript(hostOptions) });
  await page.route('**/app/version.txt', (route) => route.continue({ url: `${versionServer.url}/app/version.txt` }));
  await page.goto(`${pages.url}/`);
  await page.getByText('Installing Corlix Mail').waitFor();
  return { page, errors };
}

const box = (page, selector) => page.locator(selector).first().evaluate((e) => e.getBoundingClientRect().toJSON());
const calls = (page) => page.evaluate(() => window.__host.calls);

async function circles(page) {
  return page.locator('[class*="item__circle"]').evaluateAll((all) =>
    all.map((c) => {
      const color = getComputedStyle(c).backgroundColor;
      if (c.querySelector('svg')) return `tick ${color}`;
      if (c.querySelector('span')) return `dot ${color}`;
      return `empty ${color}`;
    }),
  );
}

// Clicks through to the installation screen and waits until install_app is held.
async function toInstallation(page) {
  await page.getByRole('button', { name: 'Proceed' }).click();
  await page.getByRole('button', { name: 'Proceed' }).click();
  await page.waitForFunction(() => window.__finishInstall);
}

// After a failure: the bar keeps its width, the ring is gone, Try again (on
// one line) and Cancel are enabled.
async function expectStopped(page) {
  const fill = page.locator('[class*="progress__bar"] span');
  const width = await fill.evaluate((s) => s.style.width);
  await page.waitForTimeout(300);
  assert.equal(await fill.evaluate((s) => s.style.width), width);
  assert.equal(await page.locator('[class*="loader"]').count(), 0);
  assert.equal(await page.getByText(/% complete$/).count(), 0);
  const again = page.getByRole('button', { name: 'Try again' });
  assert.equal(await again.isEnabled(), true);
  await oneLine(again);
  assert.equal(await page.getByRole('button', { name: 'Cancel' }).isEnabled(), true);
}

// A button whose text sits on one line inside its 40 px box.
async function oneLine(button) {
  const m = await button.evaluate((b) => {
    const range = document.createRange();
    range.selectNodeContents(b);
    const tops = new Set([...range.getClientRects()].map((r) => r.top));
    return { height: b.getBoundingClientRect().height, lines: tops.size, scroll: b.scrollWidth, client: b.clientWidth };
  });
  assert.deepEqual([m.height, m.lines], [40, 1], JSON.stringify(m));
  assert.ok(m.scroll <= m.client, JSON.stringify(m));
}

const DIGEST_TEXT = 'The downloaded archive does not match its expected SHA-256 digest';
const RED = 'rgb(255, 60, 33)';
const WHITE = 'rgb(255, 255, 255)';
const GREEN = 'rgb(24, 153, 54)';

describe('wizard in Chromium', { timeout: 60_000 }, () => {
  it('walks through the four screens and installs with every option', async () => {
    const { page, errors } = await open({ width: 1380, height: 840 });

    assert.deepEqual(await circles(page), [`dot ${WHITE}`, `empty ${WHITE}`, `empty ${WHITE}`, `empty ${WHITE}`]);
    const picture = page.getByAltText('background');
    await picture.evaluate((img) => img.decode());
    assert.deepEqual(await picture.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [5760, 4096]);
    assert.deepEqual(await box(page, 'img'), { x: 0, y: 0, left: 0, top: 0, width: 1380, height: 840, right: 1380, bottom: 840 });
    const logo = await box(page, 'svg[aria-label="Corlix Mail"]');
    assert.deepEqual([logo.x, logo.y, logo.width, logo.height], [24, 24, 206, 32]);
    await page.screenshot({ path: join(shots, '1-introduction.png') });

    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByText(`📂 ${DEFAULT}`).waitFor();
    await page.getByRole('button', { name: 'Choose another folder' }).click();
    await page.getByText('📂 /home/user/Apps/Corlix Mail').waitFor();
    assert.deepEqual(await circles(page), [`tick ${GREEN}`, `dot ${WHITE}`, `empty ${WHITE}`, `empty ${WHITE}`]);
    await page.screenshot({ path: join(shots, '2-destination.png') });

    await page.getByRole('button', { name: 'Proceed' }).click();
    const progress = page.getByText(/^\d+% complete$/);
    await page.waitForFunction(() => window.__finishInstall);
    // The events so far said 40; the bar creeps on from there towards 95.
    const shown = parseInt(await progress.textContent(), 10);
    assert.ok(shown >= 40 && shown <= 95, `${shown}%`);
    const bar = await page.locator('[class*="progress__bar"] span').evaluate((s) => [s.style.width, getComputedStyle(s).backgroundColor]);
    assert.match(bar[0], /^\d+%$/);
    assert.equal(bar[1], 'rgb(118, 123, 237)');
    assert.equal(await page.locator('[class*="loader"]').count(), 1);
    // No second attempt while this one is unanswered.
    const cancel = page.getByRole('button', { name: 'Cancel' });
    assert.equal(await cancel.isDisabled(), true);
    await page.screenshot({ path: join(shots, '3-installation.png') });

    await page.evaluate(() => window.__finishInstall());
    await page.getByText('100% complete').waitFor();
    assert.equal(await cancel.isEnabled(), true);
    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByText('Corlix Mail is installed successfully').waitFor();
    assert.deepEqual(await circles(page), [`tick ${GREEN}`, `tick ${GREEN}`, `tick ${GREEN}`, `dot ${WHITE}`]);
    await page.screenshot({ path: join(shots, '4-summary.png') });

    // The check boxes are hidden; their rows toggle them.
    const run = page.locator('#run');
    for (const ticked of [false, true]) {
      await page.getByText('Run Corlix Mail', { exact: true }).click();
      assert.equal(await run.isChecked(), ticked);
    }

    await page.getByRole('button', { name: 'Finish' }).click();
    await page.waitForFunction(() => window.__host.commands().includes('plugin:window|destroy'));
    const exe = '/home/user/Apps/Corlix Mail/Corlix Mail.exe';
    const made = (await calls(page)).filter((c) => !c.cmd.startsWith('plugin:event|'));
    assert.deepEqual(made, [
      { cmd: 'get_default_install_path', args: {} },
      { cmd: 'kill_process', args: { processName: 'Corlix Mail.exe' } },
      { cmd: 'plugin:dialog|open', args: { options: { multiple: false, directory: true } } },
      { cmd: 'install_app', args: { installPath: '/home/user/Apps/Corlix Mail' } },
      { cmd: 'enable_autostart', args: { appPath: exe, appName: 'Corlix Mail' } },
      { cmd: 'plugin:opener|open_path', args: { path: exe } },
      { cmd: 'create_shortcut', args: { appPath: exe, shortcutName: 'Corlix Mail' } },
      { cmd: 'register_in_apps', args: { installPath: '/home/user/Apps/Corlix Mail', version: VERSION } },
      { cmd: 'plugin:window|destroy', args: { label: 'main' } },
    ]);
    assert.deepEqual(version.requests, ['/app/version.txt']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a failed install in red, keeps the bar, and Try again installs anew', async () => {
    const { page, errors } = await open({ width: 1380, height: 840 });
    await toInstallation(page);
    await page.evaluate((text) => window.__failInstall(text), DIGEST_TEXT);
    const line = page.getByText(`Installation failed: ${DIGEST_TEXT}`);
    await line.waitFor();
    assert.equal(await line.evaluate((p) => getComputedStyle(p).color), RED);
    await expectStopped(page);
    await page.screenshot({ path: join(shots, '5-install-failed.png') });

    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText(/^\d+% complete$/).waitFor();
    await page.waitForFunction(() => window.__host.commands().filter((c) => c === 'install_app').length === 2);
    assert.equal(await page.locator('[class*="loader"]').count(), 1);
    await page.evaluate(() => window.__finishInstall());
    await page.getByText('100% complete').waitFor();
    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByText('Corlix Mail is installed successfully').waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a refused subscription, and Cancel leads back', async () => {
    const { page } = await open({ width: 1380, height: 840 }, version, {
      refuse: { 'plugin:event|listen install_complete': 'event.listen not allowed' },
    });
    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByText('Installation failed: event.listen not allowed').waitFor();
    await expectStopped(page);
    const made = (await calls(page)).map((c) => c.cmd);
    assert.ok(!made.includes('install_app'), made.join(', '));
    await page.screenshot({ path: join(shots, '6-subscription-refused.png') });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Choose installation folder').waitFor();
    await page.close();
  });

  it('says why the version file may not be read, and Finish then runs again', async () => {
    const closed = await serveVersion(VERSION, { cors: false });
    try {
      const { page } = await open({ width: 1380, height: 840 }, closed);
      await toInstallation(page);
      await page.evaluate(() => window.__finishInstall());
      await page.getByRole('button', { name: 'Proceed' }).click();
      await page.getByText('Autorun Corlix Mail', { exact: true }).click();
      await page.getByRole('button', { name: 'Finish' }).click();
      // A response the page may not read counts as a failed request.
      await page.getByText('Could not read the version of Corlix Mail: Failed to fetch').waitFor();
      assert.deepEqual(closed.requests, ['/app/version.txt']);
      const made = (await calls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
      assert.equal(made.at(-1), 'install_app', 'no command after the failed version request');
      const finish = page.getByRole('button', { name: 'Finish' });
      assert.equal(await finish.isEnabled(), true);
      assert.equal(await page.locator('#autorun').isChecked(), false);
      await page.screenshot({ path: join(shots, '7-version-failed.png') });

      await page.unroute('**/app/version.txt');
      await page.route('**/app/version.txt', (route) => route.continue({ url: `${version.url}/app/version.txt` }));
      await finish.click();
      await page.waitForFunction(() => window.__host.commands().includes('plugin:window|destroy'));
      const exe = `${DEFAULT}/Corlix Mail.exe`;
      const after = (await calls(page)).filter((c) => !c.cmd.startsWith('plugin:event|')).slice(made.length);
      assert.deepEqual(after, [
        { cmd: 'plugin:opener|open_path', args: { path: exe } },
        { cmd: 'create_shortcut', args: { appPath: exe, shortcutName: 'Corlix Mail' } },
        { cmd: 'register_in_apps', args: { installPath: DEFAULT, version: VERSION } },
        { cmd: 'plugin:window|destroy', args: { label: 'main' } },
      ]);
      await page.close();
    } finally {
      await closed.close();
    }
  });

  it('keeps a failed option on screen and closes with Close', async () => {
    const { page } = await open({ width: 1380, height: 840 }, version, {
      refuse: { create_shortcut: 'Не удалось создать ярлык: /home/user/Desktop' },
    });
    await toInstallation(page);
    await page.evaluate(() => window.__finishInstall());
    await page.getByRole('button', { name: 'Proceed' }).click();
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.getByText('"Не удалось создать ярлык: /home/user/Desktop"').waitFor();
    const close = page.getByRole('button', { name: 'Close' });
    assert.equal(await close.isEnabled(), true);
    await oneLine(close);
    // Give a wrong page a moment to close the window by itself.
    await page.waitForTimeout(300);
    assert.ok(!(await page.evaluate(() => window.__host.commands().includes('plugin:window|destroy'))));
    await page.screenshot({ path: join(shots, '8-option-failed.png') });
    await close.click();
    await page.waitForFunction(() => window.__host.commands().includes('plugin:window|destroy'));
    const made = (await calls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
    assert.deepEqual(made.slice(-3), ['plugin:opener|open_path', 'create_shortcut', 'plugin:window|destroy']);
    await page.close();
  });

  it('keeps a long folder on one line inside its field, cut with an ellipsis', async () => {
    const long = `/home/user/${'a-rather-long-folder-name/'.repeat(8)}Corlix Mail`;
    for (const [folder, cut] of [
      [long, true],
      [DEFAULT, false],
    ]) {
      const { page } = await open({ width: 1380, height: 840 }, version, { folder });
      await page.getByRole('button', { name: 'Proceed' }).click();
      const field = page.locator('[class*="install__left"]');
      await field.getByText(`📂 ${folder}`).waitFor();
      assert.equal(await field.getAttribute('title'), folder);
      const m = await field.evaluate((f) => {
        const range = document.createRange();
        range.selectNodeContents(f);
        const style = getComputedStyle(f);
        return {
          box: f.getBoundingClientRect().toJSON(),
          lines: [...range.getClientRects()].map((r) => r.toJSON()),
          scroll: f.scrollWidth,
          client: f.clientWidth,
          overflow: style.textOverflow,
          button: f.nextElementSibling.getBoundingClientRect().toJSON(),
          card: f.closest('[class*="App_section"]').getBoundingClientRect().toJSON(),
        };
      });
      assert.equal(m.box.height, 40);
      // A run of text may come in several boxes (one per font), all on one line.
      assert.equal(new Set(m.lines.map((l) => l.top)).size, 1, `one line: ${JSON.stringify(m.lines)}`);
      for (const line of m.lines) {
        assert.ok(line.top >= m.box.top && line.bottom <= m.box.bottom, `text ${line.top}..${line.bottom} in ${m.box.top}..${m.box.bottom}`);
        assert.ok(line.left >= m.box.left, `text starts at ${line.left}, field at ${m.box.left}`);
      }
      // Cut text overflows the field's content box, which hides it behind the ellipsis.
      assert.equal(m.overflow, 'ellipsis');
      assert.equal(m.scroll > m.client, cut, `${m.scroll} > ${m.client}`);
      assert.ok(m.box.right <= m.button.left - 8, `field ends at ${m.box.right}, button starts at ${m.button.left}`);
      assert.ok(m.button.right <= m.card.right - 32, `button ends at ${m.button.right}`);
      await oneLine(page.getByRole('button', { name: 'Choose another folder' }));
      if (cut) await page.screenshot({ path: join(shots, '9-long-folder.png') });
      await page.close();
    }
  });

  it('keeps the card at 730 x 434 in the middle of any window', async () => {
    for (const [width, height] of [
      [1380, 840],
      [1000, 620],
    ]) {
      const { page } = await open({ width, height });
      const card = await box(page, '[class*="App_section"]');
      assert.deepEqual([card.width, card.height], [730, 434], `${width} x ${height}`);
      assert.deepEqual([card.x, card.y], [(width - 730) / 2, (height - 434) / 2], `${width} x ${height}`);
      await page.close();
    }
  });

  it('sets larger type on screens of 768 px and less', async () => {
    for (const [width, type] of [
      [768, ['17px', '22px']],
      [769, ['16px', '20px']],
    ]) {
      const { page } = await open({ width, height: 840 });
      const body = await page.evaluate(() => [getComputedStyle(document.body).fontSize, getComputedStyle(document.body).lineHeight]);
      assert.deepEqual(body, type, `${width} px`);
      await page.close();
    }
  });
});
