import styles from './InstallationStep.module.css';
import { useEffect, useState } from 'react';
import { invoke_command, subscribe_event, type Unsubscribe } from './bridge';

interface Props {
  path: string;
  onSubmit: () => void;
  onBack: () => void;
}

// The bar creeps up on its own while the native side is busy, so the screen
// never looks frozen; real progress events overrule it whenever they come.
const TICK_MS = 30;
const CREEP_LIMIT = 95;

export default function InstallationStep({ path, onSubmit, onBack }: Props) {
  const [progress, setProgress] = useState(0);

  useEffect(() => {
    const timer = setInterval(() => setProgress((p) => (p < CREEP_LIMIT ? p + 1 : p)), TICK_MS);

    // Resolves once install_app has answered, with what ends both subscriptions.
    // Unsubscribing earlier would drop the events of the install still running.
    const run = async (): Promise<Unsubscribe[]> => {
      const progressEnd = await subscribe_event<number>('install_progress', (e) => setProgress(e.payload));
      const completeEnd = await subscribe_event('install_complete', () => {
        setProgress(100);
        clearInterval(timer);
      });
      await invoke_command('install_app', { installPath: path });
      return [progressEnd, completeEnd];
    };
    // A failed subscription or install leaves the bar waiting; nothing is shown.
    const ended = run().catch(() => [] as Unsubscribe[]);

    return () => {
      clearInterval(timer);
      void ended.then((ends) => {
        for (const end of ends) end().catch(() => {});
      });
    };
  }, [path]);

  const done = progress === 100;
  return (
    <div className={styles.wrapper}>
      <p className={styles.title}>Installing Corlix Mail</p>
      <span className={styles.description}>
        Downloading and installing the desktop app in the folder
        <br />
        {path}
      </span>
      <div className={styles.progress}>
        <p>{progress}% complete</p>
        <div className={styles.progress__bar}>
          <span style={{ width: `${progress}%` }} />
        </div>
      </div>
      <div className={styles.actions}>
        <button type="button" className={styles.cancel} onClick={onBack}>
          Cancel
        </button>
        <button type="button" className={styles.submit} disabled={!done} onClick={onSubmit}>
          {done ? 'Proceed' : <span className={styles.loader} />}
        </button>
      </div>
    </div>
  );
}
