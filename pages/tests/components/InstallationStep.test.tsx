import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../../src/App';
import InstallationStep from '../../src/InstallationStep';
import type { FakeHost } from '../fake-host.js';
import { argsOf, deferred, elapse, fakeHost, rejectWith, settle } from './host';

const PATH = 'C:\\Users\\u\\AppData\\Local\\Corlix Mail';
const OTHER = 'D:\\Other\\Corlix Mail';
const TICK = 30;

function shown(): string | null {
  return screen.getByText(/% complete$/).textContent;
}

function barWidth(): string {
  return (document.querySelector('.progress__bar span') as HTMLElement).style.width;
}

function primary(): HTMLButtonElement {
  return document.querySelector('.submit') as HTMLButtonElement;
}

function expectWaiting() {
  expect(primary().disabled).toBe(true);
  expect(primary().querySelector('.loader')).not.toBeNull();
  expect(primary().textContent).toBe('');
}

function renderStep(path = PATH) {
  const props = { path, onSubmit: vi.fn(), onBack: vi.fn() };
  const view = render(<InstallationStep {...props} />);
  return { props, view };
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe('InstallationStep progress', () => {
  it('subscribes to both events, then installs, and creeps up to 95 on its own', async () => {
    const host = fakeHost({ answers: { install_app: () => new Promise(() => {}) } });
    renderStep();
    expect(shown()).toBe('0% complete');
    expect(barWidth()).toBe('0%');
    await settle();
    expect(host.commands()).toEqual(['plugin:event|listen', 'plugin:event|listen', 'install_app']);
    expect(host.calls.map((c) => c.args.event ?? c.args)).toEqual([
      'install_progress',
      'install_complete',
      { installPath: PATH },
    ]);

    await elapse(94 * TICK);
    expect(shown()).toBe('94% complete');
    await elapse(TICK);
    expect(shown()).toBe('95% complete');
    expect(barWidth()).toBe('95%');
    await elapse(100 * TICK);
    expect(shown()).toBe('95% complete');
    expectWaiting();
  });

  it('takes each payload as it comes, lower ones too, and counts on from there', async () => {
    const host = fakeHost({ answers: { install_app: () => new Promise(() => {}) } });
    renderStep();
    await settle();
    await elapse(70 * TICK);
    expect(shown()).toBe('70% complete');
    host.emit('install_progress', 40);
    await settle();
    expect(shown()).toBe('40% complete');
    expect(barWidth()).toBe('40%');
    await elapse(3 * TICK);
    expect(shown()).toBe('43% complete');
    host.emit('install_progress', 97);
    await elapse(5 * TICK);
    expect(shown()).toBe('97% complete');
    expectWaiting();
  });

  it('enables Proceed on a payload of 100, before install_complete, and stays there', async () => {
    const host = fakeHost({ answers: { install_app: () => new Promise(() => {}) } });
    const { props } = renderStep();
    await settle();
    await elapse(10 * TICK);
    host.emit('install_progress', 100);
    await settle();
    expect(shown()).toBe('100% complete');
    expect(primary().disabled).toBe(false);
    host.emit('install_complete', PATH);
    await elapse(10 * TICK);
    expect(shown()).toBe('100% complete');
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
  });

  it('stops counting once install_complete has come', async () => {
    const host = fakeHost({ answers: { install_app: () => new Promise(() => {}) } });
    renderStep();
    await settle();
    await elapse(5 * TICK);
    host.emit('install_complete', PATH);
    await settle();
    expect(shown()).toBe('100% complete');
    host.emit('install_progress', 50);
    await elapse(10 * TICK);
    expect(shown()).toBe('50% complete');
  });
});

const DIGEST = 'The downloaded archive does not match its expected SHA-256 digest';

function cancel(): HTMLButtonElement {
  return screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement;
}

// A host whose answer to one call is held back until the test rejects it.
function failing(call: 'install_app' | 'install_progress' | 'install_complete') {
  const held = deferred<never>();
  const answers =
    call === 'install_app'
      ? { install_app: () => held.promise }
      : {
          'plugin:event|listen': (args: { event: string }, h: FakeHost) =>
            args.event === call ? held.promise : h.standard('plugin:event|listen', args),
        };
  return { host: fakeHost({ answers }), reject: held.reject };
}

describe('InstallationStep failure', () => {
  // Which call fails, with what, and whether install_app was sent before it.
  it.each<[string, 'install_app' | 'install_progress' | 'install_complete', unknown, string, boolean]>([
    ['install_app rejected', 'install_app', DIGEST, DIGEST, true],
    ['install_app rejected in Russian', 'install_app', 'Ошибка загрузки: connection refused', 'Ошибка загрузки: connection refused', true],
    ['install_progress refused', 'install_progress', 'event.listen not allowed', 'event.listen not allowed', false],
    ['install_complete refused', 'install_complete', 'event.listen not allowed', 'event.listen not allowed', false],
    ['a rejection that is not a text', 'install_app', { code: 5 }, '{"code":5}', true],
  ])('%s: the bar stops where it is, the error shows, Try again and Cancel work', async (_name, call, error, text, installed) => {
    const { host, reject } = failing(call);
    const { props, view } = renderStep();
    await settle();
    await elapse(30 * TICK);
    expect(shown()).toBe('30% complete');
    reject(error);
    await settle();

    const line = screen.getByText(`Installation failed: ${text}`);
    expect(line.className).toBe('progress__failed');
    expect(screen.queryByText(/% complete$/)).toBeNull();
    expect(barWidth()).toBe('30%');
    await elapse(100 * TICK);
    expect(barWidth()).toBe('30%');
    expect(primary().disabled).toBe(false);
    expect(primary().textContent).toBe('Try again');
    expect(primary().querySelector('.loader')).toBeNull();
    expect(host.commands().includes('install_app')).toBe(installed);

    fireEvent.click(cancel());
    expect(props.onBack).toHaveBeenCalledTimes(1);
    expect(props.onSubmit).not.toHaveBeenCalled();
    view.unmount();
    await settle();
    expect(host.commands()).not.toContain('plugin:event|unlisten');
  });

  it('keeps the subscriptions of a failed install, as a new entry would', async () => {
    const host = fakeHost({ answers: { install_app: rejectWith(DIGEST) } });
    const { view } = renderStep();
    await settle();
    view.unmount();
    await settle();
    expect(host.commands()).not.toContain('plugin:event|unlisten');
    expect(host.listenerCount('install_progress')).toBe(1);
    expect(host.listenerCount('install_complete')).toBe(1);
  });

  it('Try again starts a clean attempt: from 0, two new subscriptions, a new install', async () => {
    let attempts = 0;
    const second = deferred<null>();
    const host = fakeHost({
      answers: { install_app: () => (++attempts === 1 ? Promise.reject(DIGEST) : second.promise) },
    });
    const { props } = renderStep();
    await settle();
    await elapse(40 * TICK);
    const before = host.calls.length;

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(shown()).toBe('0% complete');
    expect(barWidth()).toBe('0%');
    expect(screen.queryByText(/^Installation failed/)).toBeNull();
    expectWaiting();
    expect(cancel().disabled).toBe(true);
    await settle();
    expect(host.calls.slice(before).map((c) => c.args.event ?? c.args)).toEqual([
      'install_progress',
      'install_complete',
      { installPath: PATH },
    ]);
    await elapse(10 * TICK);
    expect(shown()).toBe('10% complete');

    // The new attempt's own events drive the bar, up to Proceed.
    host.emit('install_progress', 60);
    await settle();
    expect(shown()).toBe('60% complete');
    host.emit('install_complete', PATH);
    second.resolve(null);
    await settle();
    expect(shown()).toBe('100% complete');
    expect(cancel().disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
  });
});

describe('InstallationStep Cancel', () => {
  it.each<[string, (d: ReturnType<typeof deferred<null>>) => void]>([
    ['resolved', (d) => d.resolve(null)],
    ['rejected', (d) => d.reject(DIGEST)],
  ])('is disabled exactly until install_app has answered (%s)', async (_name, answer) => {
    const install = deferred<null>();
    const host = fakeHost({ answers: { install_app: () => install.promise } });
    const { props } = renderStep();
    expect(cancel().disabled).toBe(true);
    await settle();
    expect(host.commands()).toContain('install_app');
    await elapse(200 * TICK);
    expect(cancel().disabled).toBe(true);
    fireEvent.click(cancel());
    expect(props.onBack).not.toHaveBeenCalled();

    answer(install);
    await settle();
    expect(cancel().disabled).toBe(false);
    fireEvent.click(cancel());
    expect(props.onBack).toHaveBeenCalledTimes(1);
  });

  it('follows the install restarted for a changed folder, not the earlier one', async () => {
    const installs: ReturnType<typeof deferred<null>>[] = [];
    fakeHost({
      answers: {
        install_app: () => {
          installs.push(deferred<null>());
          return installs.at(-1)!.promise;
        },
      },
    });
    const { view, props } = renderStep();
    await settle();
    view.rerender(<InstallationStep {...props} path={OTHER} />);
    await settle();
    expect(installs).toHaveLength(2);
    installs[0].reject(DIGEST);
    await settle();
    expect(cancel().disabled).toBe(true);
    expect(screen.queryByText(/^Installation failed/)).toBeNull();
    installs[1].resolve(null);
    await settle();
    expect(cancel().disabled).toBe(false);
  });
});

describe('InstallationStep subscriptions', () => {
  it('ends them, progress first, only once install_app has answered', async () => {
    const install = deferred<null>();
    const host = fakeHost({ answers: { install_app: () => install.promise } });
    const { view } = renderStep();
    await settle();
    view.unmount();
    await elapse(10 * TICK);
    expect(host.commands()).not.toContain('plugin:event|unlisten');
    // The gone screen still hears the install it started, and shows nothing of it.
    expect(host.listenerCount('install_progress')).toBe(1);

    install.resolve(null);
    await settle();
    const unlistens = argsOf(host, 'plugin:event|unlisten');
    expect(unlistens.map((a) => a.event)).toEqual(['install_progress', 'install_complete']);
    expect(host.listenerCount('install_progress') + host.listenerCount('install_complete')).toBe(0);
    expect(host.registeredCallbacks()).toBe(0);
  });

  it('ends them at once when install_app has already answered', async () => {
    const host = fakeHost();
    const { view } = renderStep();
    await settle();
    expect(host.commands()).toContain('install_app');
    view.unmount();
    await settle();
    expect(argsOf(host, 'plugin:event|unlisten').map((a) => a.event)).toEqual(['install_progress', 'install_complete']);
  });

  it('restarts for a changed folder without losing the progress shown', async () => {
    const first = deferred<null>();
    const host = fakeHost({
      answers: { install_app: (args: { installPath: string }) => (args.installPath === PATH ? first.promise : null) },
    });
    const { view, props } = renderStep();
    await settle();
    await elapse(20 * TICK);
    view.rerender(<InstallationStep {...props} path={OTHER} />);
    await settle();
    expect(shown()).toBe('20% complete');
    expect(argsOf(host, 'install_app')).toEqual([{ installPath: PATH }, { installPath: OTHER }]);
    expect(host.commands()).not.toContain('plugin:event|unlisten');
    await elapse(5 * TICK);
    expect(shown()).toBe('25% complete');
    first.resolve(null);
    await settle();
    expect(argsOf(host, 'plugin:event|unlisten')).toHaveLength(2);
    expect(host.listenerCount('install_progress')).toBe(1);
  });

  it('starts again at 0 with a new install after Cancel and Proceed', async () => {
    // install_app answers at once (without events), so Cancel is open.
    const host = fakeHost({ answers: { get_default_install_path: PATH } });
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    await settle();
    await elapse(50 * TICK);
    expect(shown()).toBe('50% complete');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByText('Choose installation folder')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Proceed' }));
    expect(shown()).toBe('0% complete');
    await settle();
    await elapse(TICK);
    expect(shown()).toBe('1% complete');
    expect(argsOf(host, 'install_app')).toEqual([{ installPath: PATH }, { installPath: PATH }]);
  });
});
