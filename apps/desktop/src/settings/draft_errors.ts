import { texts } from '../texts';
import type { AppSettings } from '../types';
import { activeProfile, effectiveSettings } from './effective';

export interface DraftErrors {
  profileName?: string;
  port?: string;
  maxUploadBytes?: string;
  maxInboxBytes?: string;
  maxInboxFiles?: string;
  downloadShare?: string;
  uploadShare?: string;
  shareOverlap?: string;
}

const nameCollator = new Intl.Collator('de', { sensitivity: 'base' });

// Control characters and the bidirectional controls that could disguise a name.
// eslint-disable-next-line no-control-regex -- finding control characters is its purpose
const forbiddenNameCharacter = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

const isWhole = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value);

export function profileNameError(settings: AppSettings): string | undefined {
  const profile = activeProfile(settings);
  if (!profile) return undefined;
  const name = profile.name.trim();
  const duplicate = settings.profiles.some(
    (other) => other.id !== profile.id && nameCollator.compare(other.name.trim(), name) === 0,
  );
  if (duplicate) return texts.profileNameDuplicate;
  if (name === '' || [...name].length > 64 || forbiddenNameCharacter.test(name)) return texts.profileNameValidation;
  return undefined;
}

export function draftErrors(settings: AppSettings | undefined): DraftErrors {
  if (!settings) return {};
  const effective = effectiveSettings(settings);
  if (!effective) return {};
  const errors: DraftErrors = {};

  const nameError = profileNameError(settings);
  if (nameError) errors.profileName = nameError;

  if (!isWhole(effective.port) || effective.port < 1024 || effective.port > 65535) errors.port = texts.portValidation;

  const upload = effective.maxUploadBytes;
  const inbox = effective.maxInboxBytes;
  if (upload !== null && !(isWhole(upload) && upload > 0)) errors.maxUploadBytes = texts.positiveUploadLimit;
  if (!(isWhole(inbox) && inbox > 0)) errors.maxInboxBytes = texts.positiveInboxLimit;
  const files = effective.maxInboxFiles;
  if (!(isWhole(files) && files >= 1 && files <= 4_294_967_295)) errors.maxInboxFiles = texts.fileLimitValidation;
  if (upload !== null && typeof upload === 'number' && typeof inbox === 'number' && upload > inbox) {
    errors.maxUploadBytes = texts.uploadExceedsInbox;
    errors.maxInboxBytes = texts.inboxBelowUpload;
  }

  const { downloadShare, uploadShare } = effective;
  if (downloadShare.enabled && downloadShare.path.trim() === '') errors.downloadShare = texts.downloadFolderRequired;
  if (uploadShare.enabled && uploadShare.path.trim() === '') errors.uploadShare = texts.uploadFolderRequired;
  // Folder names on Linux differ by case; anything beyond the same text
  // (containment, links, another spelling of one folder) is the native
  // check's to find, so the page depends on no locale here.
  if (
    downloadShare.enabled &&
    uploadShare.enabled &&
    downloadShare.path !== '' &&
    downloadShare.path === uploadShare.path
  ) {
    errors.shareOverlap = texts.sameFolderWarning;
  }
  return errors;
}

export function hasErrors(errors: DraftErrors): boolean {
  return Object.values(errors).some((text) => typeof text === 'string');
}
