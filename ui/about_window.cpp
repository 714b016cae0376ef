#include "ui/about_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QShortcut>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "core/version.h"
#include "ui/layout.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// A control's place from twips, as in the main window's layout.
QRect Place(int left, int top, int width, int height) {
  return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

// One face of the cube: a parallelogram from corner along the edges u and v.
struct Face {
  QPointF corner, u, v;
  QPointF At(double s, double t) const { return corner + s * u + t * v; }
  QPolygonF Quad(double s0, double t0, double s1, double t1) const {
    return QPolygonF({At(s0, t0), At(s1, t0), At(s1, t1), At(s0, t1)});
  }
};

// The face's frame in the shade of its side, and two by two solar cells set into it.
void DrawFace(QPainter& p, const Face& face, int frameGrey, int cellGrey) {
  p.setPen(QPen(QColor(40, 40, 40), 1.2));
  p.setBrush(QColor(frameGrey, frameGrey, frameGrey));
  p.drawPolygon(face.Quad(0, 0, 1, 1));
  constexpr double kMargin = 0.09;
  constexpr double kGap = 0.04;
  const double half = (1.0 - 2 * kMargin - kGap) / 2;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double s = kMargin + i * (half + kGap);
      const double t = kMargin + j * (half + kGap);
      p.setPen(QPen(QColor(cellGrey + 40, cellGrey + 40, cellGrey + 40), 0.8));
      p.setBrush(QColor(cellGrey, cellGrey, cellGrey));
      p.drawPolygon(face.Quad(s, t, s + half, t + half));
      // The cell's conductor lines.
      p.setPen(QPen(QColor(cellGrey + 25, cellGrey + 25, cellGrey + 25), 0.5));
      for (int k = 1; k < 4; ++k) p.drawLine(face.At(s + half * k / 4, t), face.At(s + half * k / 4, t + half));
    }
  }
}

// A tape antenna unrolled from root towards tip, with its hinge box at the root.
void DrawAntenna(QPainter& p, QPointF root, QPointF tip) {
  p.setPen(QPen(QColor(70, 70, 70), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(root, tip);
  p.setPen(QPen(QColor(200, 200, 200), 0.7, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(root, tip);
  p.setPen(QPen(QColor(30, 30, 30), 1.0));
  p.setBrush(QColor(110, 110, 110));
  p.drawRect(QRectF(root - QPointF(4, 3), QSizeF(8, 6)));
}

}  // namespace

QString VersionLine() {
  return QStringLiteral("Version ") + Latin1Text(kVersion) + QStringLiteral("    (") + Latin1Text(kReleaseDateText) +
         QStringLiteral(")");
}

QString DisclaimerText() {
  return QStringLiteral(
      "THIS PROGRAM COMES AS IT IS. ITS AUTHOR GIVES NO WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, AND IN PARTICULAR "
      "NONE THAT IT IS FIT FOR SALE OR FOR ANY PURPOSE OR THAT ITS RESULTS ARE CORRECT. THE AUTHOR IS NOT LIABLE FOR "
      "ANY DAMAGES, DIRECT OR INDIRECT, THAT ARISE OUT OF OR IN CONNECTION WITH THE USE OF THIS PROGRAM OR OF THE DATA "
      "IT PRODUCES. YOU USE IT AT YOUR OWN RISK.");
}

QImage DrawSatellitePicture() {
  QImage image(kSatellitePictureWidth, kSatellitePictureHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // The cube seen from above one corner; the window's title covers the picture's top
  // left and the disclaimer its bottom, so the craft keeps to the middle.
  const QPointF nearBottom(165, 212);
  const QPointF right(66, -38), left(-66, -38), up(0, -76);
  const Face leftFace{nearBottom + up, left, -up};
  const Face rightFace{nearBottom + up, right, -up};
  const Face topFace{nearBottom + up, right, left};

  // Antennas behind the body first, so the body hides their roots' far ends.
  DrawAntenna(p, nearBottom + up + left + QPointF(4, 6), QPointF(22, 72));
  DrawAntenna(p, nearBottom + up + right + QPointF(-4, 6), QPointF(292, 58));
  DrawFace(p, leftFace, 175, 70);
  DrawFace(p, rightFace, 135, 45);
  DrawFace(p, topFace, 215, 95);
  DrawAntenna(p, nearBottom + left + QPointF(4, -6), QPointF(14, 206));
  DrawAntenna(p, nearBottom + right + QPointF(-4, -6), QPointF(292, 214));

  // The rails along the vertical edges.
  p.setPen(QPen(QColor(25, 25, 25), 3.0, Qt::SolidLine, Qt::FlatCap));
  for (const QPointF base : {nearBottom, nearBottom + left, nearBottom + right}) p.drawLine(base, base + up);

  // A camera lens on the left face and a patch antenna on the top.
  const QPointF lens = leftFace.At(0.5, 0.5);
  p.setPen(QPen(QColor(20, 20, 20), 1.2));
  p.setBrush(QColor(60, 60, 60));
  p.drawEllipse(lens, 11, 12);
  p.setBrush(QColor(150, 150, 150));
  p.drawEllipse(lens + QPointF(-2, -3), 4, 4);
  p.setBrush(QColor(235, 235, 235));
  p.drawPolygon(topFace.Quad(0.36, 0.36, 0.64, 0.64));
  p.end();
  return image.convertToFormat(QImage::Format_Grayscale8);
}

QWidget* CreateAboutWindow(const QIcon& icon, const QScreen* screen) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setObjectName(QStringLiteral("Info"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Info"));
  window->setWindowIcon(icon);
  window->setFixedSize(kAboutWidth, kAboutHeight);
  // White, with text that reads on it whatever the desktop's theme.
  window->setPalette(PaletteOn(Qt::white));
  window->setAutoFillBackground(true);

  // Behind the labels: its top lies above the window and the texts run over its edges.
  auto* picture = new QLabel(window);
  picture->setObjectName(QStringLiteral("SatellitePicture"));
  picture->setGeometry(Place(3600, -360, 4500, 4080));
  picture->setPixmap(QPixmap::fromImage(DrawSatellitePicture()));

  auto* title = new QLabel(QStringLiteral("VALMORA-5 / TESK-RN4 Telemetry Decoder"), window);
  title->setObjectName(QStringLiteral("TitleLabel"));
  title->setGeometry(Place(120, 120, 7095, 375));
  title->setFont(SansFont(13.5, false));

  auto* frame = new QFrame(window);
  frame->setObjectName(QStringLiteral("VersionFrame"));
  frame->setGeometry(Place(120, 1440, 3375, 615));
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  auto* version = new QLabel(VersionLine(), frame);
  version->setObjectName(QStringLiteral("VersionLabel"));
  version->setGeometry(Place(120, 240, 3135, 255));
  version->setAlignment(Qt::AlignCenter);

  auto* disclaimer = new QLabel(DisclaimerText(), window);
  disclaimer->setObjectName(QStringLiteral("DisclaimerLabel"));
  disclaimer->setGeometry(Place(120, 3000, 8055, 1455));
  disclaimer->setWordWrap(true);
  disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  disclaimer->setFont(SansFont(8.25, false));
  QPalette grey = disclaimer->palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  disclaimer->setPalette(grey);

  // Esc closes it, as it closes every other window of the program.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(close, &QShortcut::activated, window, &QWidget::close);

  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
  }
  return window;
}

void MainWindow::MnuInfo_Click() {
  // Never a second one: an open window comes to the front instead.
  if (aboutWindow_ == nullptr) {
    aboutWindow_ = CreateAboutWindow(windowIcon(), screen());
    aboutWindow_->show();
  }
  aboutWindow_->raise();
  aboutWindow_->activateWindow();
}

}  // namespace bt
