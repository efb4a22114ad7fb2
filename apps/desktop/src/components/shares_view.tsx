import { visibleBidi } from '../bidi';
import { limitEdit, maxProfileNameCodePoints } from '../settings/field_text';
import { texts } from '../texts';
import type { Share } from '../types';
import { Heading, Panel, Switch } from './common';
import type { ViewProps } from './frame';
import { SaveFooter } from './save_footer';
import { SharePath } from './share_path';

const maxProfiles = 32;

function ShareEditor({
  share,
  title,
  text,
  locked,
  running,
  error,
  kind,
  onChange,
  onPick,
}: {
  share: Share;
  title: string;
  text: string;
  locked: boolean;
  running: boolean;
  error?: string;
  kind: string;
  onChange: (share: Share) => void;
  onPick: () => void;
}) {
  const state = share.enabled ? texts.active : texts.off;
  return (
    <Panel class={`share-editor ${kind} ${error ? 'invalid' : ''}`}>
      <p class="caption">{texts.share}</p>
      <h2>{title}</h2>
      <p>{text}</p>
      <Switch
        checked={share.enabled}
        disabled={locked}
        label={`${title}: ${state}`}
        onText={texts.active}
        offText={texts.off}
        onChange={(enabled) => onChange({ ...share, enabled })}
      />
      <div class="share-path">
        <SharePath path={share.path} />
        <button type="button" class="button secondary choose-folder" disabled={locked} onClick={onPick}>
          {texts.chooseFolder}
        </button>
      </div>
      {error ? (
        <p class="field-error" role="alert">
          {error}
        </p>
      ) : null}
      {running ? <p class="note">{texts.shareLocked}</p> : null}
    </Panel>
  );
}

// The field takes at most 64 code points, refusing what goes beyond as a
// maxLength would; the caret stays after what was kept.
function limitedName(field: HTMLInputElement, previous: string): string {
  const { text, caret } = limitEdit(previous, field.value, maxProfileNameCodePoints);
  if (text === field.value) return text;
  field.value = text;
  field.setSelectionRange(caret, caret);
  return text;
}

export function SharesView({ controller, state, derived }: ViewProps) {
  const { running, busy, profile, effective, errors } = derived;
  const draft = state.draft;
  if (!draft || !profile || !effective) return null;
  const locked = running || busy;
  const noShare = !effective.downloadShare.enabled && !effective.uploadShare.enabled;
  return (
    <div class="view shares">
      <Heading caption={texts.configuration} title={texts.shares} description={texts.sharesDescription} />
      {running ? (
        <div class="lock-notice">
          <strong>{texts.viewOnlyWhileRunning}</strong>
          <p>{texts.sharesRuntimeExplanation}</p>
        </div>
      ) : null}
      <Panel class="profile-bar">
        <div role="group" aria-label={texts.shareProfiles} class="profile-fields">
          <label class="field">
            <span>{texts.activeProfile}</span>
            <select
              class="profile-select"
              disabled={locked}
              value={profile.id}
              onChange={(event) => controller.onSelectProfile((event.currentTarget as HTMLSelectElement).value)}
            >
              {draft.profiles.map((item) => (
                <option key={item.id} value={item.id}>
                  {visibleBidi(item.name)}
                </option>
              ))}
            </select>
          </label>
          <label class={`field ${errors.profileName ? 'invalid' : ''}`}>
            <span>{texts.profileName}</span>
            <input
              class="profile-name"
              type="text"
              disabled={locked}
              value={profile.name}
              aria-invalid={errors.profileName ? true : undefined}
              onInput={(event) =>
                controller.onUpdateProfile({ name: limitedName(event.currentTarget as HTMLInputElement, profile.name) })
              }
            />
            {errors.profileName ? (
              <small class="field-error" role="alert">
                {errors.profileName}
              </small>
            ) : (
              <small>{texts.profileNameHint}</small>
            )}
          </label>
          <div class="profile-actions">
            <button
              type="button"
              class="button secondary small duplicate-profile"
              disabled={locked || !!errors.profileName || draft.profiles.length >= maxProfiles}
              onClick={() => controller.onDuplicateProfile()}
            >
              {texts.duplicateProfile}
            </button>
            <button
              type="button"
              class="button ghost small delete-profile"
              disabled={locked || draft.profiles.length <= 1}
              onClick={() => void controller.onDeleteProfile()}
            >
              {texts.deleteProfile}
            </button>
          </div>
        </div>
      </Panel>
      {!running ? (
        <>
          {noShare && derived.shownNotice?.text !== texts.oneShareRequired ? (
            <div class="notice error" role="alert">
              {texts.oneShareRequired}
            </div>
          ) : null}
          {derived.overlapError ? (
            <div class="notice error overlap" role="alert">
              {derived.overlapError}
            </div>
          ) : null}
          {derived.shareValidationPending ? (
            <p class="share-check" role="status">
              {texts.validatingShares}
            </p>
          ) : null}
        </>
      ) : null}
      <div class="grid two">
        <ShareEditor
          kind="download"
          share={effective.downloadShare}
          title={texts.downloadTitle}
          text={texts.downloadDescription}
          locked={locked}
          running={running}
          error={derived.downloadError}
          onChange={(share) => controller.onUpdateProfile({ downloadShare: share })}
          onPick={() => void controller.onPickFolder('downloadShare')}
        />
        <ShareEditor
          kind="upload"
          share={effective.uploadShare}
          title={texts.uploadTitle}
          text={texts.uploadDescription}
          locked={locked}
          running={running}
          error={derived.uploadError}
          onChange={(share) => controller.onUpdateProfile({ uploadShare: share })}
          onPick={() => void controller.onPickFolder('uploadShare')}
        />
      </div>
      <SaveFooter controller={controller} derived={derived} label={texts.saveShares} />
    </div>
  );
}
