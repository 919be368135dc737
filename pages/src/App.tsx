import { useEffect, useState } from 'react';
import { destroy_window, invoke_command } from './bridge';
import Logo from './Logo';
import { STEPS, type StepLabel } from './steps';
// The built style sheet follows the order of these imports: App's classes,
// then each component's in the order below. Keep it when adding imports.
import styles from './App.module.css';
import IntroductionStep from './IntroductionStep';
import StepIndicator from './StepIndicator';
import DestinationStep from './DestinationStep';
import InstallationStep from './InstallationStep';
import SummaryStep from './SummaryStep';

// React 18 does not know the camel-case prop yet; the attribute itself is standard.
const HIGH_PRIORITY = { fetchpriority: 'high' };

function closeWindow() {
  // Nothing to show if the host refuses: the page simply stays as it is.
  destroy_window().catch(() => {});
}

export default function App() {
  const [step, setStep] = useState<StepLabel>('introduction');
  const [path, setPath] = useState('');

  useEffect(() => {
    // Without a default the folder stays empty; the user can still pick one.
    invoke_command<string>('get_default_install_path').then(setPath, () => {});
  }, []);

  let screen;
  switch (step) {
    case 'introduction':
      screen = <IntroductionStep onCancel={closeWindow} onSubmit={() => setStep('destination')} />;
      break;
    case 'destination':
      screen = (
        <DestinationStep
          path={path}
          onPath={setPath}
          onBack={() => setStep('introduction')}
          onSubmit={() => setStep('installation')}
        />
      );
      break;
    case 'installation':
      screen = (
        <InstallationStep path={path} onBack={() => setStep('destination')} onSubmit={() => setStep('summary')} />
      );
      break;
    case 'summary':
      screen = <SummaryStep path={path} onSubmit={closeWindow} />;
      break;
  }

  return (
    <section className={styles.wrapper}>
      <Logo />
      <div className={styles.section}>
        <StepIndicator steps={STEPS} step={step} />
        {screen}
      </div>
      <img className={styles.background} src="/installer_bg.webp" alt="background" {...HIGH_PRIORITY} />
    </section>
  );
}
