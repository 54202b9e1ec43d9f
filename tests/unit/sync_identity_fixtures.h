// Keys and certificates made once with the openssl command-line tool, with the fingerprints that
// the same tool gives for them (x509 -pubkey | pkey -pubin -outform DER | sha256sum): the module
// must read files it did not write, and name their keys as anyone else would.
#pragma once

namespace lumodesk::testing {

inline constexpr const char* kP256Key = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgRS7oayCMVLPWQpyF
zG+Xny5u8RAfBzHE3dkhllwC7oOhRANCAASiqyoLWHu1E5ioLRjKS4YXArTgdt7o
8uNok7Jvsgem73Ky9fqAR1qHlISNWGE2GKpYuYJvC3g4mZw2fqTTXPQa
-----END PRIVATE KEY-----
)";
inline constexpr const char* kP256Cert = R"(-----BEGIN CERTIFICATE-----
MIIBezCCASGgAwIBAgIUJ06QNSvz43nQQvXHiDpmzeqlWlMwCgYIKoZIzj0EAwIw
EjEQMA4GA1UEAwwHZml4dHVyZTAgFw0yNjEyMTcyMzIxNDdaGA8yMTI2MTEyMzIz
MjE0N1owEjEQMA4GA1UEAwwHZml4dHVyZTBZMBMGByqGSM49AgEGCCqGSM49AwEH
A0IABKKrKgtYe7UTmKgtGMpLhhcCtOB23ujy42iTsm+yB6bvcrL1+oBHWoeUhI1Y
YTYYqli5gm8LeDiZnDZ+pNNc9BqjUzBRMB0GA1UdDgQWBBQO6gaixjrBZwv6EFyB
RRVZMPf09TAfBgNVHSMEGDAWgBQO6gaixjrBZwv6EFyBRRVZMPf09TAPBgNVHRMB
Af8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQCOEz1uMSj/2gNf4qJ/0aK0TFE4
ZwVXd1IifZByPPLOJQIgHnnfiV+4y5DIOoG9xDUMZxKa8gwhlCFQZFhF8lEDUFM=
-----END CERTIFICATE-----
)";
inline constexpr const char* kP256Fingerprint =
    "5b7ae89c9106256f97433ad36ffb17e301e7d537cbbc297e0419d63a8425a060";

inline constexpr const char* kEd25519Key = R"(-----BEGIN PRIVATE KEY-----
MC4CAQAwBQYDK2VwBCIEINIOnCJUWkVkp+wmzuXGa+FO7ig4O3zvBKHk1ZbwUrz9
-----END PRIVATE KEY-----
)";
inline constexpr const char* kEd25519Cert = R"(-----BEGIN CERTIFICATE-----
MIIBOjCB7aADAgECAhRMT7bVc071Gu+0lt/059o5wja86DAFBgMrZXAwEjEQMA4G
A1UEAwwHZml4dHVyZTAgFw0yNjEyMTcyMzIxNDdaGA8yMTI2MTEyMzIzMjE0N1ow
EjEQMA4GA1UEAwwHZml4dHVyZTAqMAUGAytlcAMhAASuX8VNtx2sz/n9ibWlrJq5
i9UIeHduwCt7QDivnXu/o1MwUTAdBgNVHQ4EFgQU65yDQJnsdlXAlxkeCJ95o/dH
RXkwHwYDVR0jBBgwFoAU65yDQJnsdlXAlxkeCJ95o/dHRXkwDwYDVR0TAQH/BAUw
AwEB/zAFBgMrZXADQQCbrb5BXxay8tbn7hoRtpuOlVLLxjyCEu0cvW4EbSQcfAnG
cZm2/Uzf0p0uOtR4BiSvc9AIT58leVB7x1hDfqwO
-----END CERTIFICATE-----
)";
inline constexpr const char* kEd25519Fingerprint =
    "53497a66507cf88bf7e735be812932c29af6ec360b5c8f970250e5ba6ecbcb02";

}  // namespace lumodesk::testing
