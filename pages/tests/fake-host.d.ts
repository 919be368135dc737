export interface FakeCall {
  cmd: string;
  args: any;
}

export interface FakeHost {
  calls: FakeCall[];
  commands(): string[];
  standard(cmd: string, args: any): unknown;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  registeredCallbacks(): number;
}

export function installFakeHost(
  win: Window,
  separator: string,
  answer: (cmd: string, args: any, host: FakeHost) => unknown,
): FakeHost;
