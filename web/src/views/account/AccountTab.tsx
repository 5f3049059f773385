import { useState, type FormEvent } from 'react';
import { deviceLogin, logOut } from '../../ipc';
import { logFailure } from '../../platform/log';
import { Card } from '../../ui/Card';
import { Logo } from '../../ui/Logo';
import { useStore } from '../../ui/store';
import { setTheme, themeChoice, type ThemeChoice } from '../../shell/theme/theme';
import { startWebsiteSignIn } from '../../shell/signin/signin';
import { refreshDisplayName } from '../../shell/startup/startup';
import { codeDigits, syncLine } from './syncLine';
import { useRelayStatus, useSignedInEmail } from './useAccount';
import { BusyButton } from '../../ui/BusyButton';

function SignInForm({ onSignedIn }: { onSignedIn: (email: string) => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [codeStep, setCodeStep] = useState(false);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const signedIn = await deviceLogin(email.trim(), password, codeStep ? code : null);
      setPassword('');
      setCode('');
      setCodeStep(false);
      onSignedIn(signedIn);
    } catch (failure) {
      const message = String(failure);
      if (message.includes('mfa_required')) setCodeStep(true);
      else setError(message);
    } finally {
      setBusy(false);
    }
  };

  const label = busy ? 'Logging in…' : codeStep ? 'Verify' : 'Log in';
  return (
    <form className="account-form" onSubmit={submit}>
      {codeStep ? (
        <>
          <p>Enter the 6-digit code from your authenticator app.</p>
          <input
            className="input"
            aria-label="6-digit code"
            placeholder="6-digit code"
            inputMode="numeric"
            maxLength={6}
            required
            autoFocus
            value={code}
            onChange={(e) => setCode(codeDigits(e.target.value))}
          />
        </>
      ) : (
        <>
          <input
            className="input"
            type="email"
            aria-label="Email"
            placeholder="Email"
            required
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <input
            className="input"
            type="password"
            aria-label="Password"
            placeholder="Password"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </>
      )}
      {error && <p className="text-danger error-text">{error}</p>}
      <BusyButton type="submit" className="button primary" busy={busy} disabled={codeStep && code.length !== 6}>
        {label}
      </BusyButton>
    </form>
  );
}

function SignedIn({ email, onSignedOut }: { email: string; onSignedOut: () => void }) {
  const status = useRelayStatus(true);
  const signOut = () =>
    logOut().then(() => {
      onSignedOut();
      void refreshDisplayName();
    }, logFailure('signing out'));
  return (
    <Card title="Signed in" label="Signed in" className="account-card">
      <div className="account-signed-in">
        <Logo size={40} />
        <div>
          <p className="dim">{email}</p>
        </div>
        <button type="button" className="button" onClick={signOut}>
          Log out
        </button>
      </div>
      {status && <p className={status.ok ? 'dim account-sync' : 'text-danger account-sync'}>{syncLine(status)}</p>}
    </Card>
  );
}

const themes: readonly ThemeChoice[] = ['dark', 'light', 'system'];

function AppearanceCard() {
  const current = useStore(themeChoice);
  return (
    <Card title="Appearance" label="Appearance" className="account-card">
      <div className="account-themes" data-place="theme">
        {themes.map((t) => (
          <button
            key={t}
            type="button"
            className={t === current ? 'button primary' : 'button'}
            aria-pressed={t === current}
            onClick={() => setTheme(t)}
          >
            {t[0].toUpperCase() + t.slice(1)}
          </button>
        ))}
      </div>
    </Card>
  );
}

export function AccountTab() {
  const [email, setEmail] = useSignedInEmail();
  return (
    <div className="account-tab">
      {/* Nothing until the sign-in is known: the card that comes then would push the theme's down. */}
      {email === undefined ? null : email ? (
        <SignedIn email={email} onSignedOut={() => setEmail(null)} />
      ) : (
        <Card title="Log in" label="Log in" className="account-card">
          <p>Google sign-in and account creation only work on the website (the app can't open a Google login popup).</p>
          <button type="button" className="button primary" onClick={() => void startWebsiteSignIn()}>
            Log in on the Website
          </button>
          <p className="dim">Or log in here directly with an existing email/password account:</p>
          <SignInForm onSignedIn={setEmail} />
        </Card>
      )}
      {email !== undefined && <AppearanceCard />}
    </div>
  );
}
