// The click on "下载": fetch the share page, take the song name and the
// media address out of it, and ask the download manager for a task.
#pragma once

void OnDownloadClicked();
