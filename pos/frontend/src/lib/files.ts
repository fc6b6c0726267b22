// The sync-file export and import and the catalogue sync, shared by the panel and the menu.
import { call, downloadFile, on, pageChoosesFiles, uploadFile, type FileOffer } from './bridge';
import { app } from './app.svelte';
import { errorText } from './format';
import { exportedText, importedText, type SyncResult } from './labels';
import { S, fill } from './strings';

let offer: FileOffer | null = null;

export function listenForDownloads(): () => void {
  return on<FileOffer>('file:download', (o) => (offer = o));
}

export async function exportSyncFile(): Promise<SyncResult | null> {
  offer = null;
  let result: SyncResult | null;
  try {
    result = await call<SyncResult | null>('ExportSyncFile');
  } catch (e) {
    app.fail(e, S.exportFailed);
    return null;
  }
  if (!result) return null; // the save dialog was cancelled
  // The till has written the file now, so the page may fetch it.
  if (offer) {
    try {
      await downloadFile(offer);
    } catch (e) {
      app.fail(e, S.exportFailed);
      return null;
    }
  }
  app.notify('success', exportedText(result));
  return result;
}

function chooseFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.lfsync';
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null));
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}

export async function importSyncFile(): Promise<SyncResult | null> {
  try {
    if (pageChoosesFiles()) {
      const file = await chooseFile();
      if (!file) return null;
      await uploadFile(file);
    }
    const result = await call<SyncResult | null>('ImportSyncFile');
    if (!result) return null;
    app.notify('success', importedText(result));
    return result;
  } catch (e) {
    app.fail(e, S.importFailed);
    return null;
  }
}

export interface CatalogStatus {
  register_id: string;
  state: string;
  synced_at: string;
  products: number;
  categories: number;
  error: string;
}

export async function syncCatalog(): Promise<CatalogStatus | null> {
  try {
    const s = await call<CatalogStatus>('SyncCatalog');
    app.notify('success', fill(S.catalogSynced, `${(s?.products ?? 0).toLocaleString('en')} products`));
    return s;
  } catch (e) {
    app.fail(e, S.catalogSyncFailed);
    return null;
  }
}
