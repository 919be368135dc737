import './index.css';
import { createRoot } from 'react-dom/client';
import App from './App';

const mount = document.querySelector('main');
if (!mount) throw new Error('the page shell has no <main> element');
createRoot(mount).render(<App />);
