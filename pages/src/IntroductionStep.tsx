import styles from './IntroductionStep.module.css';

interface Props {
  onSubmit: () => void;
  onCancel: () => void;
}

export default function IntroductionStep({ onSubmit, onCancel }: Props) {
  return (
    <div className={styles.wrapper}>
      <p>Installing Corlix Mail</p>
      <span>We recommend you to close other applications before starting setup process.</span>
      <div className={styles.actions}>
        <button type="button" className={styles.cancel} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={styles.submit} onClick={onSubmit}>
          Proceed
        </button>
      </div>
    </div>
  );
}
