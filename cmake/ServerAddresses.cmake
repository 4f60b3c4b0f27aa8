# Server addresses are build settings; each can be overridden at run time through the environment
# variable VERDANE_<NAME> (see src/platform/ServerAddresses.cpp).
set(VERDANE_API_URL_CHINA_MAINLAND "https://api.verdane.cn" CACHE STRING "API server, region china_mainland")
set(VERDANE_API_URL_INTERNATIONAL "https://api.verdane.app" CACHE STRING "API server, region international")
set(VERDANE_API_URL_LOCAL "http://192.168.1.10:8080" CACHE STRING "API server, development region local")
set(VERDANE_SHARE_SITE_URL "https://share.verdane.cn" CACHE STRING "Share site, region china_mainland")
set(VERDANE_SHARE_SITE_URL_INTERNATIONAL "https://share.verdane.app" CACHE STRING "Share site, region international")
set(VERDANE_STORE_PAGE_URL "https://chromewebstore.google.com/detail/verdane" CACHE STRING "Store page of the browser extension")
set(VERDANE_SITE_URL "https://verdane.app" CACHE STRING "Web site")
set(VERDANE_UPDATE_URL_CHINA_MAINLAND "https://update.verdane.cn" CACHE STRING "Update server, region china_mainland")
set(VERDANE_UPDATE_URL_INTERNATIONAL "https://update.verdane.app" CACHE STRING "Update server, region international")
set(VERDANE_UPDATE_URL_LOCAL "http://192.168.1.10:8080" CACHE STRING "Update server, development region local")
set(VERDANE_CRASH_REPORT_URL "https://crash.verdane.app/report" CACHE STRING "Crash-report address")
set(VERDANE_PRIVACY_POLICY_URL "https://verdane.app/privacy" CACHE STRING "Privacy-policy page")

# The Ed25519 public key (32 bytes, base64) that every update archive and the bundle inside it must
# be signed with. Empty: no update verifies, so none is installed.
set(VERDANE_UPDATE_PUBLIC_KEY "" CACHE STRING "Update signing key (Ed25519 public key, base64)")
