// The window's small handlers: the two mode radios, the two clear buttons
// and the main window's created event. The download click has its own file.
#pragma once

void OnMainWindowCreated();
void OnSongModeSelected();
void OnVideoModeSelected();
void OnClearLogClicked();
void OnClearAddressClicked();
