// Where the Android build finds the system fonts; the test build points it at its fixture.
#ifndef PLAYER_ANDROID_FONT_FOLDER
#define PLAYER_ANDROID_FONT_FOLDER "/system/fonts/"
#endif

const char* androidSystemFontFolder()
{
    return PLAYER_ANDROID_FONT_FOLDER;
}
