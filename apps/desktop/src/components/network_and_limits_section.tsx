import { useLayoutEffect, useRef } from 'preact/hooks';
import { visibleBidi } from '../bidi';
import { portFromText } from '../settings/field_text';
import { texts } from '../texts';
import type { LimitSettings, NetworkAdapter } from '../types';
import { Panel } from './common';
import type { ViewProps } from './frame';

const gib = 1_073_741_824;
type Choice = [number | null, string];

const uploadChoices: Choice[] = [
  [5 * gib, '5 GiB'],
  [20 * gib, '20 GiB'],
  [50 * gib, '50 GiB'],
  [100 * gib, '100 GiB'],
  [null, texts.unlimited],
];
const inboxChoices: Choice[] = [
  [25 * gib, '25 GiB'],
  [50 * gib, '50 GiB'],
  [100 * gib, '100 GiB'],
  [250 * gib, '250 GiB'],
];
const fileChoices: Choice[] = [
  [1000, '1.000'],
  [5000, '5.000'],
  [10000, '10.000'],
  [50000, '50.000'],
];
const idleChoices: Choice[] = [
  [null, texts.off],
  [30, texts.after30],
  [60, texts.after60],
  [240, texts.after240],
  [720, texts.after720],
];

const encode = (value: number | null) => (value === null ? '' : String(value));
const decode = (value: string) => (value === '' ? null : Number(value));

// A hand-edited value that is none of the choices stays shown as it is until
// the user picks another.
function ChoiceField({
  label,
  value,
  choices,
  describe,
  disabled,
  help,
  error,
  name,
  onChange,
}: {
  label: string;
  value: number | null;
  choices: Choice[];
  describe: (value: number) => string;
  disabled: boolean;
  help: string;
  error?: string;
  name: string;
  onChange: (value: number | null) => void;
}) {
  const known = choices.some(([choice]) => choice === value);
  const options = known || value === null ? choices : [...choices, [value, describe(value)] as Choice];
  return (
    <label class={`field ${error ? 'invalid' : ''}`}>
      <span>{label}</span>
      <select
        name={name}
        disabled={disabled}
        value={encode(value)}
        aria-invalid={error ? true : undefined}
        onChange={(event) => onChange(decode((event.currentTarget as HTMLSelectElement).value))}
      >
        {options.map(([choice, text]) => (
          <option key={encode(choice)} value={encode(choice)}>
            {text}
          </option>
        ))}
      </select>
      {error ? (
        <small class="field-error" role="alert">
          {error}
        </small>
      ) : (
        <small>{help}</small>
      )}
    </label>
  );
}

// The field keeps what was typed: the draft's port is written into it only
// when the port changed other than by typing here (another profile, a
// reload). Writing it back on every keystroke would move the caret and,
// after a ".", turn "8.765" into another number.
function PortField({
  port,
  disabled,
  invalid,
  onChange,
}: {
  port: number;
  disabled: boolean;
  invalid: boolean;
  onChange: (port: number) => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  const typed = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (!field.current || typed.current === port) return;
    field.current.value = port === 0 ? '' : String(port);
    typed.current = port;
  }, [port]);
  return (
    <input
      ref={field}
      name="port"
      type="number"
      min={1024}
      max={65535}
      disabled={disabled}
      aria-invalid={invalid ? true : undefined}
      onInput={(event) => {
        typed.current = portFromText((event.currentTarget as HTMLInputElement).value);
        onChange(typed.current);
      }}
    />
  );
}

// An adapter without a known profile carries its own name as profile name:
// that name is shown once.
function adapterNames(network: NetworkAdapter): string {
  return network.profileName === network.name ? network.name : `${network.profileName} · ${network.name}`;
}

const numberText = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 2 });
const asGib = (value: number) => `${numberText.format(value / gib)} GiB`;

// The adapter list with the help line on the selected network.
function AdapterField({ controller, state, derived }: ViewProps) {
  const { running, busy, effective, selectedNetwork } = derived;
  const { snapshot } = state;
  if (!effective || !snapshot) return null;
  const locked = running || busy;
  const help = (text: string) => (running ? texts.restartFieldLocked : text);
  const networks = snapshot.networks;
  const adapterKnown =
    effective.preferredAdapterId === null || networks.some((n) => n.id === effective.preferredAdapterId);
  const networkHelp = selectedNetwork
    ? visibleBidi(
        `${adapterNames(selectedNetwork)} · ${selectedNetwork.address}/${selectedNetwork.prefixLength} · ${selectedNetwork.category}`,
      )
    : texts.noNetwork;
  const profileUnknown = selectedNetwork && !selectedNetwork.profileResolved;
  return (
    <label class="field">
      <span>{texts.networkInterface}</span>
      <select
        name="adapter"
        disabled={locked}
        value={effective.preferredAdapterId ?? ''}
        onChange={(event) =>
          controller.onUpdateNetwork(decodeAdapter((event.currentTarget as HTMLSelectElement).value))
        }
      >
        <option value="">{texts.automatic}</option>
        {networks.map((network) => (
          <option key={network.id} value={network.id}>
            {visibleBidi(`${adapterNames(network)} · ${network.address}`)}
          </option>
        ))}
        {adapterKnown ? null : (
          <option value={effective.preferredAdapterId ?? ''}>{effective.preferredAdapterId}</option>
        )}
      </select>
      <small class="network-help">{help(networkHelp)}</small>
      {profileUnknown ? (
        <small class="profile-unknown">
          {snapshot.networkProfileFile ? texts.profileFileHint(snapshot.networkProfileFile) : texts.profileUnknown}
        </small>
      ) : null}
    </label>
  );
}

export function NetworkAndLimitsSection({ controller, state, derived }: ViewProps) {
  const { running, busy, profile, effective, errors } = derived;
  const { snapshot } = state;
  if (!profile || !effective || !snapshot) return null;
  const locked = running || busy;
  const help = (text: string) => (running ? texts.restartFieldLocked : text);
  const limits = (change: Partial<LimitSettings>) => controller.onUpdateLimits(change);
  return (
    <Panel class="network-settings">
      <h2>{texts.networkSettings}</h2>
      <p>{texts.profileSettingsContext(profile.name)}</p>
      <div class="overrides" role="group" aria-label={texts.profileOverrides}>
        {(
          [
            ['network', texts.overrideNetwork, profile.overrides.network !== null],
            ['port', texts.overridePort, profile.overrides.port !== null],
            ['limits', texts.overrideLimits, profile.overrides.limits !== null],
          ] as const
        ).map(([kind, label, checked]) => (
          <label key={kind} class="checkbox">
            <input
              type="checkbox"
              name={`override-${kind}`}
              checked={checked}
              disabled={locked}
              onChange={(event) => controller.onSetOverride(kind, (event.currentTarget as HTMLInputElement).checked)}
            />
            <span>{label}</span>
          </label>
        ))}
      </div>
      <div class="grid fields">
        <AdapterField controller={controller} state={state} derived={derived} />
        <label class={`field ${errors.port ? 'invalid' : ''}`}>
          <span>{texts.tcpPort}</span>
          <PortField
            port={effective.port}
            disabled={locked}
            invalid={!!errors.port}
            onChange={(port) => controller.onUpdatePort(port)}
          />
          {errors.port && !running ? (
            <small class="field-error" role="alert">
              {errors.port}
            </small>
          ) : (
            <small>{help(texts.defaultPort)}</small>
          )}
        </label>
        <ChoiceField
          name="maxUploadBytes"
          label={texts.uploadLimit}
          value={effective.maxUploadBytes}
          choices={uploadChoices}
          describe={asGib}
          disabled={locked}
          help={help(texts.diskReserve)}
          error={running ? undefined : errors.maxUploadBytes}
          onChange={(value) => limits({ maxUploadBytes: value })}
        />
        <ChoiceField
          name="maxInboxBytes"
          label={texts.inboxStorageLimit}
          value={effective.maxInboxBytes}
          choices={inboxChoices}
          describe={asGib}
          disabled={locked}
          help={help(texts.inboxStorageHint)}
          error={running ? undefined : errors.maxInboxBytes}
          onChange={(value) => value !== null && limits({ maxInboxBytes: value })}
        />
        <ChoiceField
          name="maxInboxFiles"
          label={texts.inboxFileLimit}
          value={effective.maxInboxFiles}
          choices={fileChoices}
          describe={(value) => numberText.format(value)}
          disabled={locked}
          help={help(texts.inboxFileHint)}
          error={running ? undefined : errors.maxInboxFiles}
          onChange={(value) => value !== null && limits({ maxInboxFiles: value })}
        />
        <ChoiceField
          name="idleTimeoutMinutes"
          label={texts.automaticStop}
          value={effective.idleTimeoutMinutes}
          choices={idleChoices}
          describe={(value) => `${value} min`}
          disabled={locked}
          help={help(texts.activeNeverStops)}
          onChange={(value) => limits({ idleTimeoutMinutes: value })}
        />
      </div>
    </Panel>
  );
}

function decodeAdapter(value: string): string | null {
  return value === '' ? null : value;
}
