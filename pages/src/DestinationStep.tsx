import styles from './DestinationStep.module.css';
import { useEffect } from 'react';
import { invoke_command, pick_folder } from './bridge';
import { EXECUTABLE_NAME, PRODUCT_NAME, join_path } from './product';

interface Props {
  path: string;
  onPath: (path: string) => void;
  onBack: () => void;
  onSubmit: () => void;
}

// A folder the user picked becomes the install folder as it is when it already
// names the product; otherwise the product gets a folder of its own inside it.
function install_folder_for(picked: string): string {
  return picked.includes(PRODUCT_NAME) ? picked : join_path(picked, PRODUCT_NAME);
}

export default function DestinationStep({ path, onPath, onBack, onSubmit }: Props) {
  useEffect(() => {
    // A running client would hold its files open; whether any was running does not matter.
    invoke_command('kill_process', { processName: EXECUTABLE_NAME }).catch(() => {});
  }, []);

  async function chooseFolder() {
    let picked: string | null;
    try {
      picked = await pick_folder();
    } catch {
      return;
    }
    if (picked) onPath(install_folder_for(picked));
  }

  return (
    <div className={styles.wrapper}>
      <p className={styles.title}>Choose installation folder</p>
      <span className={styles.description}>
        Click Next to install Corlix Mail in the following folder or choose another folder
      </span>
      <div className={styles.install}>
        <p className={styles.install__title}>Install in the folder</p>
        <div className={styles.install__field}>
          <div className={styles.install__left} title={path}>
            {`📂 ${path}`}
          </div>
          <button type="button" className={styles.install__folder} onClick={chooseFolder}>
            Choose another folder
          </button>
        </div>
      </div>
      <div className={styles.actions}>
        <button type="button" className={styles.back} onClick={onBack}>
          Back
        </button>
        <button type="button" className={styles.submit} onClick={onSubmit}>
          Proceed
        </button>
      </div>
    </div>
  );
}
