import styles from './SummaryStep.module.css';
import { useRef, useState } from 'react';
import { invoke_command, open_path } from './bridge';
import { EXECUTABLE_NAME, PRODUCT_NAME, VERSION_URL, join_path } from './product';

interface Props {
  path: string;
  onSubmit: () => void;
}

type OptionKey = 'run' | 'shortcut' | 'autorun';
type Options = Record<OptionKey, boolean>;

const OPTIONS: readonly { key: OptionKey; text: string }[] = [
  { key: 'run', text: 'Run Corlix Mail' },
  { key: 'shortcut', text: 'Create desktop shortcut' },
  { key: 'autorun', text: 'Autorun Corlix Mail' },
];

function Ticked() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" fill="none">
      <path
        fillRule="evenodd"
        clipRule="evenodd"
        fill="#000"
        d="M5.17 1.67H14.83A3.5 3.5 0 0 1 18.33 5.17V14.83A3.5 3.5 0 0 1 14.83 18.33H5.17A3.5 3.5 0 0 1 1.67 14.83V5.17A3.5 3.5 0 0 1 5.17 1.67ZM6.18 9.37L8.72 11.71L13.79 6.51A0.85 0.85 0 0 1 15.01 7.69L9.36 13.49A0.85 0.85 0 0 1 8.17 13.53L5.02 10.63A0.85 0.85 0 0 1 6.18 9.37Z"
      />
    </svg>
  );
}

function Unticked() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" fill="none">
      <rect
        x="2.5"
        y="2.5"
        width="15"
        height="15"
        rx="4"
        stroke="#8E8E93"
        strokeWidth="1.25"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

// What the browser says about a failed request, e.g. "Failed to fetch".
function reason_text(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export default function SummaryStep({ path, onSubmit }: Props) {
  const [options, setOptions] = useState<Options>({ run: true, shortcut: true, autorun: true });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // Set once a call of the options failed: what is done stays done, and the
  // only thing left is to close the window after reading why.
  const [failed, setFailed] = useState(false);
  // The state alone could let a second click in before the re-render.
  const started = useRef(false);

  async function finish() {
    if (started.current) return;
    started.current = true;
    setBusy(true);
    setError('');

    let version: string;
    try {
      const response = await fetch(VERSION_URL);
      version = await response.text();
    } catch (reason) {
      // Without the version there is no uninstall entry to write. Nothing has
      // been done yet, so Finish may simply be tried again.
      setError(`Could not read the version of Corlix Mail: ${reason_text(reason)}`);
      setBusy(false);
      started.current = false;
      return;
    }

    const appPath = join_path(path, EXECUTABLE_NAME);
    try {
      if (options.autorun) await invoke_command('enable_autostart', { appPath, appName: PRODUCT_NAME });
      if (options.run) await open_path(appPath);
      if (options.shortcut) {
        await invoke_command('create_shortcut', { appPath, shortcutName: PRODUCT_NAME });
        await invoke_command('register_in_apps', { installPath: path, version });
      }
    } catch (rejection) {
      setError(JSON.stringify(rejection) ?? '');
      setBusy(false);
      setFailed(true);
      return;
    }
    onSubmit();
  }

  return (
    <div className={styles.wrapper}>
      <p className={styles.title}>Corlix Mail is installed successfully</p>
      <span className={styles.description}>Create desktop shortcut to always have your email at hand</span>
      {error}
      <div className={styles.fields}>
        {OPTIONS.map(({ key, text }) => (
          <label key={key} htmlFor={key} className={styles.checkbox}>
            <input
              type="checkbox"
              id={key}
              hidden
              checked={options[key]}
              onChange={(e) => {
                const ticked = e.target.checked;
                setOptions((o) => ({ ...o, [key]: ticked }));
              }}
            />
            {options[key] ? <Ticked /> : <Unticked />}
            <span>{text}</span>
          </label>
        ))}
      </div>
      <div className={styles.actions}>
        <button type="button" className={styles.submit} disabled={busy} onClick={failed ? onSubmit : finish}>
          {busy ? <span className={styles.loader} /> : failed ? 'Close' : 'Finish'}
        </button>
      </div>
    </div>
  );
}
