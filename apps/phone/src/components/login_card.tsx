import iconUrl from '../assets/mirn-ui-icon.png';
import { texts } from '../texts';
import { AccessCodeField } from './access_code_field';

interface Props {
  error: string;
  submitting: boolean;
  onSubmit: (event: SubmitEvent) => void;
}

export function LoginCard({ error, submitting, onSubmit }: Props) {
  return (
    <main class="login-shell">
      <section class="login-card">
        <img class="mobile-brand" src={iconUrl} alt="" width={64} height={64} />
        <p class="eyebrow">{texts.title}</p>
        <h1>{texts.loginTitle}</h1>
        <p class="login-hint">{texts.loginHint}</p>
        {error !== '' && (
          <div class="error-box" role="alert">
            {error}
          </div>
        )}
        <form class="login-form" onSubmit={onSubmit}>
          <label>
            <span>{texts.codeLabel}</span>
            <AccessCodeField />
          </label>
          <label>
            <span>{texts.deviceNameLabel}</span>
            <input
              class="device-name-input"
              name="deviceName"
              type="text"
              maxLength={64}
              autoComplete="off"
              enterKeyHint="go"
              placeholder={texts.deviceNamePlaceholder}
              aria-describedby="device-name-hint"
            />
            <small id="device-name-hint">{texts.deviceNameHint}</small>
          </label>
          <button class="primary-button" type="submit" disabled={submitting}>
            {texts.connect}
          </button>
        </form>
        <aside class="local-warning">{texts.localWarning}</aside>
      </section>
    </main>
  );
}
