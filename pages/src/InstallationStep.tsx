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

// The host rejects with a text; anything else is shown as its JSON text.
function failure_text(rejection: unknown): string {
  return typeof rejection === 'string' ? rejection : (JSON.stringify(rejection) ?? String(rejection));
}

export default function InstallationStep(props: Props) {
  // Each attempt is a screen of its own, so "Try again" starts exactly as a new
  // entry into the step does: from 0, with new subscriptions and a new install.
  const [attempt, setAttempt] = useState(0);
  return <Attempt key={attempt} {...props} onRetry={() => setAttempt((a) => a + 1)} />;
}

function Attempt({ path, onSubmit, onBack, onRetry }: Props & { onRetry: () => void }) {
  const [progress, setProgress] = useState(0);
  // Why the install failed, as the host said it; null while nothing has failed.
  const [failure, setFailure] = useState<string | null>(null);
  // Whether install_app has answered (or will never be called). Until then
  // Cancel stays disabled: a new entry would start a second install, and this
  // one's events would drive the new screen's bar.
  const [settled, setSettled] = useState(false);

  useEffect(() => {
    // A restart for a changed folder leaves the earlier run's answer to nobody.
    let current = true;
    setFailure(null);
    setSettled(false);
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
      if (current) setSettled(true);
      return [progressEnd, completeEnd];
    };
    // A failed subscription or install stops the bar where it is and says why.
    const ended = run().catch((rejection: unknown) => {
      if (current) {
        clearInterval(timer);
        setFailure(failure_text(rejection));
        setSettled(true);
      }
      return [] as Unsubscribe[];
    });

    return () => {
      current = false;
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
        {failure === null ? (
          <p>{progress}% complete</p>
        ) : (
          <p className={styles.progress__failed}>{`Installation failed: ${failure}`}</p>
        )}
        <div className={styles.progress__bar}>
          <span style={{ width: `${progress}%` }} />
        </div>
      </div>
      <div className={styles.actions}>
        <button type="button" className={styles.cancel} disabled={!settled} onClick={onBack}>
          Cancel
        </button>
        {failure === null ? (
          <button type="button" className={styles.submit} disabled={!done} onClick={onSubmit}>
            {done ? 'Proceed' : <span className={styles.loader} />}
          </button>
        ) : (
          <button type="button" className={`${styles.submit} ${styles.retry}`} onClick={onRetry}>
            Try again
          </button>
        )}
      </div>
    </div>
  );
}
