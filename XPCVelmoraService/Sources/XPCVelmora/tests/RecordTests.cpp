/*
 * Pins the exact JSON text written for outgoing files and start options, key order included, and
 * which kind names are accepted.
 */
#include <gtest/gtest.h>

#include "XPCVelmora/VelmoraSend.hpp"
#include "XPCVelmora/VelmoraStartOptions.hpp"

namespace parlorix {
namespace {

TEST(Records, OutgoingFilesAndStartOptionsWriteOnlyWhatIsSet) {
  VelmoraOutgoingFile file{"/tmp/a.jpg", VelmoraOutgoingFile::Kind::image, "image/jpeg"};
  EXPECT_EQ(encodeJSON(file), R"({"path":"/tmp/a.jpg","kind":"image","mimeType":"image/jpeg"})");
  EXPECT_EQ(VelmoraOutgoingFile::kindFromText("voice"), VelmoraOutgoingFile::Kind::voice);
  // Kind names match by exact case.
  EXPECT_FALSE(VelmoraOutgoingFile::kindFromText("Image"));
  EXPECT_THROW(decodeJSON<VelmoraOutgoingFile>(R"({"path":"p","kind":"sticker","mimeType":""})"),
               DecodingError);

  // An unset optional leaves its key out, while false and an empty deviceName are set values and
  // are written.
  EXPECT_EQ(encodeJSON(VelmoraStartOptions{"/db", std::nullopt, false, 30}),
            R"({"databasePath":"/db","fullHistory":false,"historyDays":30})");
  EXPECT_EQ(encodeJSON(VelmoraStartOptions{"/db", "", true, std::nullopt}),
            R"({"databasePath":"/db","deviceName":"","fullHistory":true})");
}

}  // namespace
}  // namespace parlorix
