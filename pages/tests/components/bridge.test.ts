import { describe, expect, it, vi } from 'vitest';
import { destroy_window, invoke_command, open_path, pick_folder, subscribe_event } from '../../src/bridge';
import { fakeHost, rejectWith, settle } from './host';

describe('host operations', () => {
  it.each([
    ['invoke_command without arguments', () => invoke_command('get_default_install_path'), 'get_default_install_path', {}],
    [
      'invoke_command with arguments',
      () => invoke_command('kill_process', { processName: 'Corlix Mail.exe' }),
      'kill_process',
      { processName: 'Corlix Mail.exe' },
    ],
    ['pick_folder', () => pick_folder(), 'plugin:dialog|open', { options: { multiple: false, directory: true } }],
    ['open_path', () => open_path('C:\\A\\Corlix Mail.exe'), 'plugin:opener|open_path', { path: 'C:\\A\\Corlix Mail.exe' }],
    ['destroy_window', () => destroy_window(), 'plugin:window|destroy', { label: 'main' }],
  ])('%s sends exactly its command and arguments', async (_name, call, cmd, args) => {
    const host = fakeHost();
    await call();
    expect(host.calls).toEqual([{ cmd, args }]);
  });

  it('passes results and rejection values through unchanged', async () => {
    fakeHost({
      answers: {
        get_default_install_path: 'C:\\Users\\u\\AppData\\Local\\Corlix Mail',
        'plugin:dialog|open': null,
        enable_autostart: rejectWith('Access is denied. (os error 5)'),
      },
    });
    await expect(invoke_command('get_default_install_path')).resolves.toBe('C:\\Users\\u\\AppData\\Local\\Corlix Mail');
    await expect(pick_folder()).resolves.toBeNull();
    await expect(invoke_command('enable_autostart', {})).rejects.toBe('Access is denied. (os error 5)');
  });
});

describe('subscribe_event', () => {
  it('listens for any source under the handler id, delivers payloads, and unsubscribes handler first', async () => {
    const host = fakeHost();
    const seen: unknown[] = [];
    const unsubscribe = await subscribe_event('install_progress', (e) => seen.push(e.payload));

    const [listen] = host.calls;
    expect(listen.cmd).toBe('plugin:event|listen');
    expect(listen.args).toEqual({ event: 'install_progress', target: { kind: 'Any' }, handler: expect.any(Number) });

    host.emit('install_progress', 40);
    host.emit('install_complete', 'C:\\A');
    expect(seen).toEqual([40]);

    const done = unsubscribe();
    // The handler is gone at once, before the host has even heard of the unlisten.
    host.emit('install_progress', 41);
    expect(seen).toEqual([40]);
    await done;
    expect(host.calls[1]).toEqual({
      cmd: 'plugin:event|unlisten',
      args: { event: 'install_progress', eventId: expect.any(Number) },
    });
    expect(host.listenerCount('install_progress')).toBe(0);
    expect(host.registeredCallbacks()).toBe(0);
  });

  it('unlistens with the id the host gave the subscription', async () => {
    const host = fakeHost({ answers: { 'plugin:event|listen': 17 } });
    const unsubscribe = await subscribe_event('install_complete', () => {});
    await unsubscribe();
    expect(host.calls[1].args).toEqual({ event: 'install_complete', eventId: 17 });
  });

  it('rejects with the host refusal and keeps no handler behind', async () => {
    const host = fakeHost({ answers: { 'plugin:event|listen': rejectWith('event.listen not allowed') } });
    const handler = vi.fn();
    await expect(subscribe_event('install_progress', handler)).rejects.toBe('event.listen not allowed');
    await settle();
    expect(host.registeredCallbacks()).toBe(0);
  });
});
