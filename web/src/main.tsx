// The bridge comes first: it defines window.__KETTLEWAY_EVENT__ before anything else runs.
import './platform/bridge';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './styles/app.css';

createRoot(document.getElementById('root')!).render(<App />);
