// Placeholder until the page fetch lands.
#include "app/download_click.h"

void OnDownloadClicked() {}
