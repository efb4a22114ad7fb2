import { texts } from '../texts';

export function CheckingScreen() {
  return (
    <main class="center-card" aria-busy="true">
      <div class="spinner" aria-hidden="true" />
      <p>{texts.checking}</p>
    </main>
  );
}
