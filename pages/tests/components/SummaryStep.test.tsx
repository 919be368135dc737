import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import SummaryStep from '../../src/SummaryStep';
import { VERSION_URL } from '../../src/product';
import { deferred, fakeHost, rejectWith, settle } from './host';

const PATH = 'C:\\Users\\u\\AppData\\Local\\Corlix Mail';
const EXE = 'C:\\Users\\u\\AppData\\Local\\Corlix Mail\\Corlix Mail.exe';
const VERSION = '5.0.1\n';

const AUTOSTART = { cmd: 'enable_autostart', args: { appPath: EXE, appName: 'Corlix Mail' } };
const RUN = { cmd: 'plugin:opener|open_path', args: { path: EXE } };
const SHORTCUT = { cmd: 'create_shortcut', args: { appPath: EXE, shortcutName: 'Corlix Mail' } };
const ENTRY = { cmd: 'register_in_apps', args: { installPath: PATH, version: VERSION } };

const TEXTS = { run: 'Run Corlix Mail', shortcut: 'Create desktop shortcut', autorun: 'Autorun Corlix Mail' };
type Option = keyof typeof TEXTS;

function stubVersion(body = VERSION, status = 200) {
  const fetch = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

function renderStep(path = PATH) {
  const onSubmit = vi.fn();
  render(<SummaryStep path={path} onSubmit={onSubmit} />);
  return onSubmit;
}

function finishButton(): HTMLButtonElement {
  return document.querySelector('.submit') as HTMLButtonElement;
}

// The bare text right after the description: the error line, empty when there is none.
function errorLine(): string | null {
  const description = screen.getByText('Create desktop shortcut to always have your email at hand');
  const next = description.nextSibling;
  return next === document.querySelector('.fields') ? '' : (next?.textContent ?? null);
}

function untick(...options: Option[]) {
  for (const o of options) fireEvent.click(screen.getByText(TEXTS[o]));
}

describe('SummaryStep options', () => {
  it('lists the three options ticked, and a click on a row toggles only that one', () => {
    fakeHost();
    renderStep();
    const rows = [...document.querySelectorAll('label')];
    expect(rows.map((r) => [r.htmlFor, r.textContent])).toEqual([
      ['run', TEXTS.run],
      ['shortcut', TEXTS.shortcut],
      ['autorun', TEXTS.autorun],
    ]);
    const box = (id: string) => document.getElementById(id) as HTMLInputElement;
    expect([box('run').checked, box('shortcut').checked, box('autorun').checked]).toEqual([true, true, true]);

    untick('shortcut');
    expect([box('run').checked, box('shortcut').checked, box('autorun').checked]).toEqual([true, false, true]);
    expect(rows[1].querySelector('svg rect')?.getAttribute('stroke')).toBe('#8E8E93');
    expect(rows[0].querySelector('svg path')?.getAttribute('fill-rule')).toBe('evenodd');
    untick('shortcut');
    expect(box('shortcut').checked).toBe(true);
  });
});

describe('SummaryStep Finish', () => {
  it.each<[string, Option[], object[]]>([
    ['all ticked', [], [AUTOSTART, RUN, SHORTCUT, ENTRY]],
    ['all unticked', ['run', 'shortcut', 'autorun'], []],
    ['shortcut unticked', ['shortcut'], [AUTOSTART, RUN]],
    ['only the shortcut', ['run', 'autorun'], [SHORTCUT, ENTRY]],
  ])('%s: fetches the version, then calls in order and closes', async (_name, unticked, expected) => {
    const host = fakeHost();
    const fetch = stubVersion();
    const onSubmit = renderStep();
    untick(...unticked);
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0]).toEqual([VERSION_URL]);
    expect(host.calls).toEqual(expected);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string, unknown, object[]]>([
    ['enable_autostart', 'Access is denied. (os error 5)', '"Access is denied. (os error 5)"', [AUTOSTART]],
    ['plugin:opener|open_path', 'Failed to open path', '"Failed to open path"', [AUTOSTART, RUN]],
    [
      'create_shortcut',
      'Не удалось создать ярлык: C:\\Users\\u\\Desktop',
      '"Не удалось создать ярлык: C:\\\\Users\\\\u\\\\Desktop"',
      [AUTOSTART, RUN, SHORTCUT],
    ],
    ['register_in_apps', 'program not found', '"program not found"', [AUTOSTART, RUN, SHORTCUT, ENTRY]],
  ])('a rejected %s stops the rest, shows its JSON text and leaves Close to the user', async (cmd, error, shown, expected) => {
    const host = fakeHost({ answers: { [cmd]: rejectWith(error) } });
    stubVersion();
    const onSubmit = renderStep();
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await settle();
    expect(host.calls).toEqual(expected);
    expect(errorLine()).toBe(shown);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(finishButton().disabled).toBe(false);
    expect(finishButton().textContent).toBe('Close');

    fireEvent.click(finishButton());
    await settle();
    expect(onSubmit).toHaveBeenCalledTimes(1);
    // Nothing is tried again: Close only closes.
    expect(host.calls).toEqual(expected);
    expect(errorLine()).toBe(shown);
  });

  // How the version request fails, and the reason the page shows.
  it.each<[string, () => Promise<Response>, string]>([
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
    [
      'a body that breaks off',
      async () =>
        new Response(
          new ReadableStream({
            start(c) {
              c.error(new TypeError('network error'));
            },
          }),
        ),
      'network error',
    ],
  ])('%s: says why, calls nothing, and Finish runs again from the start', async (_name, failure, reason) => {
    const host = fakeHost();
    const version = deferred<Response>();
    const fetch = vi.fn().mockImplementationOnce(failure).mockImplementationOnce(() => version.promise);
    vi.stubGlobal('fetch', fetch);
    const onSubmit = renderStep();
    untick('run');
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await settle();
    expect(host.calls).toEqual([]);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(errorLine()).toBe(`Could not read the version of Corlix Mail: ${reason}`);
    expect(finishButton().disabled).toBe(false);
    expect(finishButton().textContent).toBe('Finish');
    const box = (id: string) => (document.getElementById(id) as HTMLInputElement).checked;
    expect([box('run'), box('shortcut'), box('autorun')]).toEqual([false, true, true]);

    fireEvent.click(finishButton());
    expect(finishButton().disabled).toBe(true);
    expect(finishButton().querySelector('.loader')).not.toBeNull();
    await settle();
    expect(errorLine()).toBe('');
    version.resolve(new Response(VERSION));
    await settle();
    expect(fetch.mock.calls).toEqual([[VERSION_URL], [VERSION_URL]]);
    expect(host.calls).toEqual([AUTOSTART, SHORTCUT, ENTRY]);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('takes the version body as it is, whatever the status', async () => {
    const host = fakeHost();
    stubVersion('  not found \n', 404);
    renderStep();
    untick('run', 'autorun');
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await settle();
    expect(host.calls.at(-1)).toEqual({
      cmd: 'register_in_apps',
      args: { installPath: PATH, version: '  not found \n' },
    });
  });

  it('reacts to the first click only, busy from then on', async () => {
    fakeHost();
    const version = deferred<Response>();
    const fetch = vi.fn(() => version.promise);
    vi.stubGlobal('fetch', fetch);
    const onSubmit = renderStep();
    const button = screen.getByRole('button', { name: 'Finish' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(finishButton().disabled).toBe(true);
    expect(finishButton().textContent).toBe('');
    version.resolve(new Response(VERSION));
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(finishButton().disabled).toBe(true);
  });

  it.each([
    ['\\', '\\Corlix Mail.exe'],
    ['/', '/Corlix Mail.exe'],
  ])('with no folder and separator %j the program is %j', async (separator, exe) => {
    const host = fakeHost({ separator });
    stubVersion();
    renderStep('');
    untick('shortcut');
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await settle();
    expect(host.calls).toEqual([
      { cmd: 'enable_autostart', args: { appPath: exe, appName: 'Corlix Mail' } },
      { cmd: 'plugin:opener|open_path', args: { path: exe } },
    ]);
  });
});
