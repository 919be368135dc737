import styles from './StepIndicator.module.css';
import type { Step } from './steps';

interface Props {
  steps: readonly Step[];
  step: string;
}

function Tick() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" fill="none">
      <path d="M10 3L4.5 8.5L2 6" stroke="white" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export default function StepIndicator({ steps, step }: Props) {
  const current = steps.findIndex((s) => s.label === step);
  return (
    <div className={styles.wrapper}>
      {steps.map((s, i) => {
        const done = i < current;
        return (
          <div key={s.label} className={styles.item}>
            <div className={done ? `${styles.item__circle} ${styles.success}` : styles.item__circle}>
              {done ? <Tick /> : s.label === step ? <span className={styles.dot} /> : null}
            </div>
            <p className={styles.item__title}>{s.title}</p>
          </div>
        );
      })}
      <div className={styles.line} />
    </div>
  );
}
