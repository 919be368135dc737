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

// Runs inside the page. install_app reports progress in steps and then holds
// its answer until the test lets it go, so the screen can be seen mid-way.
function scenario(cmd, args, host) {
  switch (cmd) {
    case 'get_default_install_path':
      return '/home/user/.local/share/Corlix Mail';
    case 'plugin:dialog|open':
      return '/home/user/Apps';
    case 'install_app':
      return new Promise((resolve) => {
        for (const p of [10, 25, 40]) host.emit('install_progress', p);
        window.__finishInstall = () => {
          for (const p of [70, 100]) host.emit('install_progress', p);
          host.emit('install_complete', args.installPath);
          resolve(null);
        };
      });
    default:
      return host.standard(cmd, args);
  }
}

const fakeHostScript = `window.__host = (${installFakeHost})(window, '/', ${scenario});`;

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
async function open(viewport, versionServer = version) {
  const page = await browser.newPage();
  page.setDefaultTimeout(10_000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.setViewportSize(viewport);
  await page.addInitScript({ content: fakeHostScript });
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
    await page.screenshot({ path: join(shots, '3-installation.png') });

    await page.evaluate(() => window.__finishInstall());
    await page.getByText('100% complete').waitFor();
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

  it('stays busy with the window open when the version file may not be read', async () => {
    const closed = await serveVersion(VERSION, { cors: false });
    try {
      const { page } = await open({ width: 1380, height: 840 }, closed);
      for (const name of ['Proceed', 'Proceed']) await page.getByRole('button', { name }).click();
      await page.waitForFunction(() => window.__finishInstall);
      await page.evaluate(() => window.__finishInstall());
      await page.getByRole('button', { name: 'Proceed' }).click();
      // A response the page may not read counts as a failed request.
      const isVersion = (r) => r.url().endsWith('/app/version.txt');
      const answered = Promise.race([
        page.waitForEvent('requestfailed', isVersion),
        page.waitForEvent('requestfinished', isVersion),
      ]);
      await page.getByRole('button', { name: 'Finish' }).click();
      await answered;
      // Nothing is meant to happen now; give a wrong page a moment to act anyway.
      await page.waitForTimeout(300);
      assert.deepEqual(closed.requests, ['/app/version.txt']);
      const made = (await calls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
      assert.equal(made.at(-1), 'install_app', 'no command after the failed version request');
      assert.equal(await page.locator('[class*="submit"]').isDisabled(), true);
      await page.close();
    } finally {
      await closed.close();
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
