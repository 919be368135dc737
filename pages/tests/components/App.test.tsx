import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import App from '../../src/App';
import { argsOf, deferred, fakeHost, rejectWith, settle } from './host';

const DEFAULT = 'C:\\Users\\u\\AppData\\Local\\Corlix Mail';

type Mark = 'done' | 'current' | 'empty';

// What each circle of the step indicator shows, left to right.
function marks(container: HTMLElement): Mark[] {
  return [...container.querySelectorAll('.item__circle')].map((circle) => {
    const done = circle.classList.contains('success');
    if (done && circle.querySelector('svg path')?.getAttribute('d') === 'M10 3L4.5 8.5L2 6') return 'done';
    if (!done && circle.children.length === 0) return 'empty';
    if (!done && circle.querySelector('span')) return 'current';
    throw new Error(`unexpected circle: ${circle.outerHTML}`);
  });
}

function click(name: string) {
  fireEvent.click(screen.getByRole('button', { name }));
}

function folderField(): string | null {
  return screen.getByText(/^📂/).textContent;
}

describe('App', () => {
  it('walks the steps forwards and back, marking the indicator at each', async () => {
    // install_app answers at once, without events: the bar still creeps, and Cancel is open.
    const host = fakeHost({ answers: { get_default_install_path: DEFAULT } });
    const { container } = render(<App />);
    await settle();

    const titles = [...container.querySelectorAll('.item__title')].map((p) => p.textContent);
    expect(titles).toEqual(['Introduction', 'Destination select', 'Installation', 'Summary']);

    const steps: [string, Mark[], string | null][] = [
      ['Installing Corlix Mail', ['current', 'empty', 'empty', 'empty'], 'Proceed'],
      ['Choose installation folder', ['done', 'current', 'empty', 'empty'], 'Back'],
      ['Installing Corlix Mail', ['current', 'empty', 'empty', 'empty'], 'Proceed'],
      ['Choose installation folder', ['done', 'current', 'empty', 'empty'], 'Proceed'],
      ['Installing Corlix Mail', ['done', 'done', 'current', 'empty'], 'Cancel'],
      ['Choose installation folder', ['done', 'current', 'empty', 'empty'], 'Proceed'],
      ['Installing Corlix Mail', ['done', 'done', 'current', 'empty'], null],
    ];
    for (const [title, expected, next] of steps) {
      expect(screen.getAllByText(title)).toHaveLength(1);
      expect(marks(container)).toEqual(expected);
      if (next) click(next);
      await settle();
    }
    // Every entry is a fresh screen: the destination ends running instances
    // each time, the installation starts its own attempt.
    expect(argsOf(host, 'kill_process')).toHaveLength(3);
    expect(argsOf(host, 'install_app')).toEqual([{ installPath: DEFAULT }, { installPath: DEFAULT }]);
  });

  // The answers that differ, the button that ends the summary, and the last commands sent.
  it.each<[string, Record<string, unknown>, string[], string[]]>([
    ['after success', {}, ['Finish'], ['create_shortcut', 'register_in_apps', 'plugin:window|destroy']],
    [
      'with Close after a rejected enable_autostart',
      { enable_autostart: rejectWith('Access is denied. (os error 5)') },
      ['Finish', 'Close'],
      ['install_app', 'enable_autostart', 'plugin:window|destroy'],
    ],
  ])('reaches the summary and closes the window %s', async (_name, answers, buttons, tail) => {
    const host = fakeHost({
      answers: {
        get_default_install_path: DEFAULT,
        install_app: (_args: unknown, h: typeof host) => h.emit('install_complete', DEFAULT),
        ...answers,
      },
    });
    vi.stubGlobal('fetch', async () => new Response('5.0.1'));
    const { container } = render(<App />);
    await settle();
    click('Proceed');
    await settle();
    click('Proceed');
    await settle();
    click('Proceed');
    await settle();

    expect(screen.getByText('Corlix Mail is installed successfully')).toBeTruthy();
    expect(marks(container)).toEqual(['done', 'done', 'done', 'current']);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();

    for (const name of buttons) {
      expect(argsOf(host, 'plugin:window|destroy')).toEqual([]);
      click(name);
      await settle();
    }
    const commands = host.commands().filter((c) => !c.startsWith('plugin:event|'));
    expect(commands.slice(-tail.length)).toEqual(tail);
    expect(argsOf(host, 'plugin:window|destroy')).toEqual([{ label: 'main' }]);
    expect(argsOf(host, 'get_default_install_path')).toEqual([{}]);
  });

  it('closes the window on Cancel in the introduction, and stays put if the host refuses', async () => {
    const host = fakeHost({ answers: { 'plugin:window|destroy': rejectWith('window.destroy not allowed') } });
    render(<App />);
    click('Cancel');
    await settle();
    expect(argsOf(host, 'plugin:window|destroy')).toEqual([{ label: 'main' }]);
    expect(screen.getByText('We recommend you to close other applications before starting setup process.')).toBeTruthy();
  });

  it('stays usable with an empty folder when there is no default', async () => {
    const host = fakeHost({ answers: { get_default_install_path: rejectWith('failed to find the folder') } });
    render(<App />);
    await settle();
    click('Proceed');
    await settle();
    expect(folderField()).toBe('📂 ');
    click('Proceed');
    await settle();
    expect(argsOf(host, 'install_app')).toEqual([{ installPath: '' }]);
    expect(argsOf(host, 'get_default_install_path')).toHaveLength(1);
  });

  it('takes the default folder whenever it arrives, even over a picked one', async () => {
    const late = deferred<string>();
    fakeHost({ answers: { get_default_install_path: () => late.promise, 'plugin:dialog|open': 'D:\\Programs' } });
    render(<App />);
    click('Proceed');
    click('Choose another folder');
    await settle();
    expect(folderField()).toBe('📂 D:\\Programs\\Corlix Mail');
    late.resolve(DEFAULT);
    await settle();
    expect(folderField()).toBe(`📂 ${DEFAULT}`);
  });

  it('shows the background picture with high fetch priority', () => {
    fakeHost();
    render(<App />);
    const img = screen.getByAltText('background');
    expect(img.getAttribute('src')).toBe('/installer_bg.webp');
    expect(img.getAttribute('fetchpriority')).toBe('high');
    expect(screen.getByRole('img', { name: 'Corlix Mail' }).getAttribute('viewBox')).toBe('0 0 206 32');
  });
});
