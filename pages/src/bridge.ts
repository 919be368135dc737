// The page's only way to the native side. The host injects a small transport
// object at document start; everything here is a thin, typed layer over it.

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostTransport {
  readonly separator: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  registerCallback(fn: (event: HostEvent) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __hostTransport: HostTransport;
  }
}

// The label of the one window that shows this page.
const WINDOW_LABEL = 'main';

// Looked up on every use rather than once at load, so nothing depends on the
// order in which the transport and this module arrive.
function transport(): HostTransport {
  return window.__hostTransport;
}

// The system's path separator: "\" on Windows, "/" elsewhere.
export function path_separator(): string {
  return transport().separator;
}

export function invoke_command<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(command, args) as Promise<T>;
}

export type Unsubscribe = () => Promise<void>;

export async function subscribe_event<T = unknown>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<Unsubscribe> {
  const host = transport();
  const handlerId = host.registerCallback(handler as (event: HostEvent) => void);
  let eventId: unknown;
  try {
    eventId = await host.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    // Nothing will ever be delivered to a handler the host never listed.
    host.unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    // Dropped first, so no event slips through while the host is unlistening.
    host.unregisterCallback(handlerId);
    await host.invoke('plugin:event|unlisten', { event, eventId });
  };
}

// Resolves with the chosen folder, or null when the picker was cancelled.
export function pick_folder(): Promise<string | null> {
  return transport().invoke('plugin:dialog|open', { options: { multiple: false, directory: true } }) as Promise<
    string | null
  >;
}

// Opens the file with its default program.
export async function open_path(path: string): Promise<void> {
  await transport().invoke('plugin:opener|open_path', { path });
}

// With its only window gone the program ends.
export async function destroy_window(): Promise<void> {
  await transport().invoke('plugin:window|destroy', { label: WINDOW_LABEL });
}
