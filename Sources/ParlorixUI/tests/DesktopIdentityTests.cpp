// How the desktop finds the application: the names and icon the running
// interface gives itself, and what scripts/install puts in a scratch home
// (the desktop entry, the icon at every size) and takes away again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <map>

#include "ParlorixUI/app/DesktopIdentity.hpp"

namespace parlorix {
namespace {

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The keys of the entry's [Desktop Entry] group.
std::map<QString, QString> desktopEntry(const QString& file) {
  QFile in(file);
  std::map<QString, QString> keys;
  if (!in.open(QIODevice::ReadOnly)) return keys;
  bool group = false;
  for (const QString& line : QString::fromUtf8(in.readAll()).split('\n')) {
    if (line.startsWith('[')) {
      group = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    int equals = line.indexOf('=');
    if (group && equals > 0) keys[line.left(equals)] = line.mid(equals + 1);
  }
  return keys;
}

TEST(DesktopIdentity, NamesTheEntryAndGivesEveryWindowTheIcon) {
  QString name = QGuiApplication::applicationName();
  QString organization = QGuiApplication::organizationName();
  DesktopIdentity::apply();
  // Under X11 the windows' WM_CLASS class is the application's name.
  EXPECT_EQ(QGuiApplication::applicationName(), text(DesktopIdentity::windowClass));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.parlorix.app"));
  QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 48, 512})
    EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
  QGuiApplication::setApplicationName(name);
  QGuiApplication::setOrganizationName(organization);
  QGuiApplication::setWindowIcon(QIcon());
}

TEST(DesktopIdentity, TheIconIsTheProjectsOwnPicture) {
  QImage big = DesktopIdentity::picture(256);
  ASSERT_EQ(big.size(), QSize(256, 256));
  // A rounded tile in the accent with a white glyph; transparent corners.
  EXPECT_EQ(big.pixelColor(2, 2).alpha(), 0);
  EXPECT_EQ(big.pixelColor(40, 128), QColor(0x4B, 0x3F, 0xB8));
  EXPECT_EQ(big.pixelColor(96, 96), QColor(Qt::white));
  QSvgRenderer svg(DesktopIdentity::svg());
  EXPECT_TRUE(svg.isValid());
}

void writeProgram(const QString& path, const QByteArray& script) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(script);
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the install script against a scratch home with the given
// arguments; gives its exit status and what it wrote to standard error.
// The script runs as a user whom no administrator lets be root, so it
// never touches the machine's own wake helper registration.
struct Install {
  QTemporaryDir scratch;
  QString home = scratch.path() + "/home";
  QString data = scratch.path() + "/data";
  QString app = scratch.path() + "/built/Parlorix.app";
  QString bin = scratch.path() + "/bin";

  // A stand-in application folder: two programs that do nothing and the
  // icons this build drew.
  Install() {
    for (const char* program : {"/Contents/MacOS/Parlorix", "/Contents/Helpers/parlorix"})
      writeProgram(app + program, "#!/bin/sh\nexit 0\n");
    writeProgram(bin + "/id", "#!/bin/sh\necho 1000\n");
    writeProgram(bin + "/sudo", "#!/bin/sh\nexit 1\n");
    QString drawn = QStringLiteral(PARLORIX_APP_FOLDER "/Contents/Resources/icons/hicolor");
    QProcess copy;
    QDir().mkpath(app + "/Contents/Resources/icons");
    copy.start("cp", {"-a", drawn, app + "/Contents/Resources/icons/"});
    copy.waitForFinished();
  }

  std::pair<int, QString> run(QStringList arguments) {
    QProcess script;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(PARLORIX_INSTALL_SCRIPT), arguments);
    if (!script.waitForFinished(30000)) return {-1, "did not finish"};
    return {script.exitCode(), QString::fromUtf8(script.readAllStandardError())};
  }
  QString icon(int size) const {
    return QStringLiteral("%1/icons/hicolor/%2x%2/apps/com.parlorix.app.png").arg(data).arg(size);
  }
};

TEST(DesktopIdentity, InstallWritesTheEntryAndTheIconAndRemoveTakesThemAway) {
  Install install;
  ASSERT_TRUE(install.scratch.isValid());
  // Someone else's icon in the same theme folder.
  QString other = install.data + "/icons/hicolor/48x48/apps/org.example.other.png";
  QDir().mkpath(QFileInfo(other).path());
  DesktopIdentity::picture(48).save(other);

  auto [status, errors] = install.run({install.app});
  ASSERT_EQ(status, 0) << errors.toStdString();
  EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();

  QString entryFile = install.data + "/applications/com.parlorix.app.desktop";
  auto entry = desktopEntry(entryFile);
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Parlorix");
  EXPECT_EQ(entry["Exec"],
            "\"" + install.home + "/.local/opt/Parlorix.app/Contents/MacOS/Parlorix\"");
  // The icon's name and the windows' class are the ones the running
  // application gives itself.
  EXPECT_EQ(entry["Icon"], text(DesktopIdentity::desktopFileName));
  EXPECT_EQ(entry["StartupWMClass"], text(DesktopIdentity::windowClass));
  EXPECT_EQ(QFileInfo(entryFile).completeBaseName(), text(DesktopIdentity::desktopFileName));

  for (int size : DesktopIdentity::iconSizes) {
    QImage image(install.icon(size));
    ASSERT_FALSE(image.isNull()) << size;
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255) << size;
  }
  QSvgRenderer scalable(install.data + "/icons/hicolor/scalable/apps/com.parlorix.app.svg");
  EXPECT_TRUE(scalable.isValid());

  std::tie(status, errors) = install.run({"--remove"});
  ASSERT_EQ(status, 0) << errors.toStdString();
  EXPECT_FALSE(QFile::exists(entryFile));
  EXPECT_FALSE(QFile::exists(install.home + "/.local/opt/Parlorix.app"));
  for (int size : DesktopIdentity::iconSizes)
    EXPECT_FALSE(QFile::exists(install.icon(size))) << size;
  EXPECT_FALSE(QFile::exists(install.data + "/icons/hicolor/scalable/apps/com.parlorix.app.svg"));
  EXPECT_TRUE(QFile::exists(other));
}

TEST(DesktopIdentity, AFolderWithoutIconsStillInstallsAndSaysSo) {
  Install install;
  QDir(install.app + "/Contents/Resources").removeRecursively();
  auto [status, errors] = install.run({install.app});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(errors.contains("has no icon")) << errors.toStdString();
  EXPECT_TRUE(QFile::exists(install.data + "/applications/com.parlorix.app.desktop"));
  EXPECT_FALSE(QFile::exists(install.icon(48)));
}

}  // namespace
}  // namespace parlorix
