// The WhatsApp service the application starts on first use.
#include "XPCVelmoraServiceKit/ServiceSession.hpp"

int main() {
  return parlorix::velmoraservice::runService();
}
