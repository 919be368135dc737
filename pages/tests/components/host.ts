// Test helpers around the fake host: per-command answers, answers held back
// until a test lets them go, and a way to let pending answers arrive.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../fake-host.js';

export type Answer = unknown | ((args: any, host: FakeHost) => unknown);

export interface HostOptions {
  separator?: string;
  answers?: Record<string, Answer>;
}

export function fakeHost({ separator = '\\', answers = {} }: HostOptions = {}): FakeHost {
  return installFakeHost(window, separator, (cmd, args, host) => {
    if (!(cmd in answers)) return host.standard(cmd, args);
    const a = answers[cmd];
    return typeof a === 'function' ? a(args, host) : a;
  });
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function rejectWith(error: unknown) {
  return () => Promise.reject(error);
}

// Lets every answer that is due arrive, and React apply what it changes.
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

// Moves fake time on; answers and renders in between happen as they would.
export async function elapse(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

export function argsOf(host: FakeHost, cmd: string): any[] {
  return host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}
