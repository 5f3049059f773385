import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { Frame } from './Frame';
import { settleActiveGame } from './startup';

export function App() {
  useEffect(() => {
    let live = true;
    void settleActiveGame(() => live);
    return () => {
      live = false;
    };
  }, []);
  return (
    <HashRouter>
      <Frame />
    </HashRouter>
  );
}
