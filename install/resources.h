#pragma once
// The installer's pictures are compiled into its static library; a program links
// them only when something asks for them, so every window that shows one calls this.
void initInstallResources();
