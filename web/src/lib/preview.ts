import { alertBox, stopPreview } from './commands';
import { stopPreviewing } from './stores';

// Stops whatever preview plays, whoever started it; a refusal is shown and the preview is kept
// as playing. Gives whether it stopped.
export async function stopPlayingPreview(): Promise<boolean> {
  try {
    await stopPreview();
  } catch (error) {
    alertBox(String(error));
    return false;
  }
  stopPreviewing();
  return true;
}
