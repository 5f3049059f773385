import { HashRouter } from 'react-router';
import { Frame } from './Frame';

export function App() {
  return (
    <HashRouter>
      <Frame />
    </HashRouter>
  );
}
