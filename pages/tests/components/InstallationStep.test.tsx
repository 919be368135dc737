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

  it.each(['install_progress', 'install_complete'])(
    'never installs when the %s subscription is refused',
    async (refused) => {
      const host = fakeHost({
        answers: {
          'plugin:event|listen': (args: { event: string }, h: FakeHost) =>
            args.event === refused ? Promise.reject('event.listen not allowed') : h.standard('plugin:event|listen', args),
        },
      });
      const { view } = renderStep();
      await settle();
      await elapse(120 * TICK);
      expect(host.commands()).not.toContain('install_app');
      expect(shown()).toBe('95% complete');
      expectWaiting();
      view.unmount();
      await settle();
      expect(host.commands()).not.toContain('plugin:event|unlisten');
    },
  );

  it('keeps waiting after a failed install, and never ends those subscriptions', async () => {
    const host = fakeHost({ answers: { install_app: rejectWith('Ошибка загрузки: connection refused') } });
    const { view } = renderStep();
    await settle();
    await elapse(120 * TICK);
    expect(shown()).toBe('95% complete');
    expectWaiting();
    view.unmount();
    await settle();
    expect(host.commands()).not.toContain('plugin:event|unlisten');
    expect(host.listenerCount('install_progress')).toBe(1);
    expect(host.listenerCount('install_complete')).toBe(1);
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
    const host = fakeHost({ answers: { get_default_install_path: PATH, install_app: () => new Promise(() => {}) } });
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
