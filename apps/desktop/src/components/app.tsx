import iconUrl from '../assets/mirn-ui-icon.png';
import { texts } from '../texts';

export function App() {
  return (
    <div class="loading-screen">
      <img src={iconUrl} alt="" width={48} height={48} />
      <p>{texts.preparing}</p>
    </div>
  );
}
