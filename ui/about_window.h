// The about window "Info": title, version line, a picture of a satellite and the disclaimer.
#pragma once

#include <QImage>
#include <QString>

class QIcon;
class QScreen;
class QWidget;

namespace bt {

inline constexpr int kAboutWidth = 550;
inline constexpr int kAboutHeight = 299;
inline constexpr int kSatellitePictureWidth = 300;
inline constexpr int kSatellitePictureHeight = 272;

QString VersionLine();
QString DisclaimerText();

// A small satellite with its antennas out, in shades of grey on white.
QImage DrawSatellitePicture();

// A new about window, not yet shown, centred on screen (the primary one when null); it
// deletes itself when closed.
QWidget* CreateAboutWindow(const QIcon& icon, const QScreen* screen);

}  // namespace bt
