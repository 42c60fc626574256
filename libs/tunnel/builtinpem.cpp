// The CA certificate, client certificate and client key compiled in as the
// defaults of every VPN client configuration (CR LF line ends, as written).
#include "tunnel/builtinpem.h"

namespace trivane::tunnel {

const char* const builtinCaCertificate =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIDDDCCAfSgAwIBAgIUeLKygbbSGw3uJFPMFputEYz9LxAwDQYJKoZIhvcNAQEL\r\n"
    "BQAwHTEbMBkGA1UEAwwSVmVsbm9yIFZQTiBSb290IENBMCAXDTI2MTIxMDE5MzIx\r\n"
    "OVoYDzIxMjYxMTE2MTkzMjE5WjAdMRswGQYDVQQDDBJWZWxub3IgVlBOIFJvb3Qg\r\n"
    "Q0EwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQCqXqR8dx8gNVRm/5to\r\n"
    "ooqYBnwrXuVTjDS9OhGG1nTvtsgxxYZ6w5LS6U097MPfsVfoZcYWlP2IwzVmlOUM\r\n"
    "H80/56ckq+pPtq0QDR0V0gKeeNo6YYKQ0v2cO8y6D/3wjsansRC8nmVcw2KRnxGC\r\n"
    "Kxjt1tv07qpfj/IlcxJc2IBi1yv5szMJV8dkK7sSvgZlLlqKCQfJhvKTRQuhbJfI\r\n"
    "dKruHWCMW5bHvrFOhajkliL1MmuRvCyTVxRNpRFXc6Ezd5dqlGqQhDanTP6BTRnx\r\n"
    "DwFABQhpWjuqDQ4Zm3/bqZxuqm3KX8Kh2XZ/Qnwmef8gOZMFkJ6oq3mxuRUUABcG\r\n"
    "2KVbAgMBAAGjQjBAMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMB0G\r\n"
    "A1UdDgQWBBSyjj0RVWo9YKmSNzxWwdxBf64p2zANBgkqhkiG9w0BAQsFAAOCAQEA\r\n"
    "WfFszb6BdLh/IEuPGWe+7fsp4z4l2HaqOtpB5riO9+2ISgdzWHYXGLJoG45GaZid\r\n"
    "5LjLMRdBs/ixw6EEmLy62nJWMD73/5HpvAy/cZsfltwFCeG3idy7IdApj40bhL2O\r\n"
    "1S/eU/jHlLQOIlSC0qm89cM1RXB6XOUCRYI4FSyjj+LNSHvgglKCCUv8dX1fPwtM\r\n"
    "jpqCKX6+EnYNdvqo5UBoyop7DglTB5+x1mRx4G71IlLMNdz+7HMUZt5acI2coR67\r\n"
    "enTWmKRIFdhQ8Jekh8rkbGKADvZEiXr17iVqmUxcpg4gHn3acgTOqFC+VXOAo/Cr\r\n"
    "RKVw7V33c6M5rPuOSwE0Tw==\r\n"
    "-----END CERTIFICATE-----\r\n";

const char* const builtinClientCertificate =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIDJDCCAgygAwIBAgIBAjANBgkqhkiG9w0BAQsFADAdMRswGQYDVQQDDBJWZWxu\r\n"
    "b3IgVlBOIFJvb3QgQ0EwIBcNMjYxMjEwMTkzMjIwWhgPMjEyNjExMTYxOTMyMjBa\r\n"
    "MBgxFjAUBgNVBAMMDXZlbG5vci1jbGllbnQwggEiMA0GCSqGSIb3DQEBAQUAA4IB\r\n"
    "DwAwggEKAoIBAQDBM92xtOHtcvVS6MMxM31OlQ4EWmgiAL0g4BW1DMN1CmOUcyGP\r\n"
    "GXiHHs0x3CKYszPT25X8ARoZuyPyFX5fJqww0/KfM1Rp1+eicPUqLN9AzLlE2K77\r\n"
    "I2NJ4L0JdmBYs1v/QNa15PN2cAMfzFTvwaKSgkmrqpxEdjnKkEiWwbz8m7oVETo7\r\n"
    "4R9oad938xjeef1NghFaVqOFxF0RdCctvGqhw0/yhqsckPNTVSMm+gbAmgxAeB09\r\n"
    "JCMsSp84qZxqTpaIlIWi3X7tyFg1DzvDk6lp6aEBvIqvFOBXv6+qcf/YWITCk0j2\r\n"
    "jnhgPNBG+NuSNlfIzjPDUGZcprVhDQbbg667AgMBAAGjcjBwMAkGA1UdEwQCMAAw\r\n"
    "DgYDVR0PAQH/BAQDAgWgMBMGA1UdJQQMMAoGCCsGAQUFBwMCMB0GA1UdDgQWBBSW\r\n"
    "Ihg/xEnweQErv9u/99JaV1B3iTAfBgNVHSMEGDAWgBSyjj0RVWo9YKmSNzxWwdxB\r\n"
    "f64p2zANBgkqhkiG9w0BAQsFAAOCAQEACnpQhysg1YA3Ut80sc262rfBndz6RA5B\r\n"
    "Sv9L6TMsUcVRKm9QJbC+Wz+GKrG1Apjdf8A5yVI0VcNco+oIRGBojershaQjRnfC\r\n"
    "2RtGPm/ZX+JB+eZCnNW25yGabeqJBhGuBebNnBoQX7OVq2HlRdOdx94JrZalEtf2\r\n"
    "5TEV+9OC4+CX2U44ECjg6Lny7Rp+3fZGEX8DXWj8dCizCNi5zee3k8T7yiUsAmx7\r\n"
    "OWsiumJt0FFCDH5az6mNChyiw8mRoVS2xyEr9iyUxGUwIh4NVYds0OZqHm9A3sOC\r\n"
    "YxVywCCcdGLsDAWFZbaFT0dgWN4Ffn0K6k+CtqUdx5E79yhm1ZMCWA==\r\n"
    "-----END CERTIFICATE-----\r\n";

const char* const builtinClientKey =
    "-----BEGIN PRIVATE KEY-----\r\n"
    "MIIEvwIBADANBgkqhkiG9w0BAQEFAASCBKkwggSlAgEAAoIBAQDBM92xtOHtcvVS\r\n"
    "6MMxM31OlQ4EWmgiAL0g4BW1DMN1CmOUcyGPGXiHHs0x3CKYszPT25X8ARoZuyPy\r\n"
    "FX5fJqww0/KfM1Rp1+eicPUqLN9AzLlE2K77I2NJ4L0JdmBYs1v/QNa15PN2cAMf\r\n"
    "zFTvwaKSgkmrqpxEdjnKkEiWwbz8m7oVETo74R9oad938xjeef1NghFaVqOFxF0R\r\n"
    "dCctvGqhw0/yhqsckPNTVSMm+gbAmgxAeB09JCMsSp84qZxqTpaIlIWi3X7tyFg1\r\n"
    "DzvDk6lp6aEBvIqvFOBXv6+qcf/YWITCk0j2jnhgPNBG+NuSNlfIzjPDUGZcprVh\r\n"
    "DQbbg667AgMBAAECggEAF/YWyLNmUcywIFg93RxFrjlOQ7vyrkTpL+qaxpmOpDVl\r\n"
    "pEOjJdxC1n87c7OZltai1uOk9lwsoIRVMPD5e1OQh33B2XzEO1xLnhnkThbCmYbK\r\n"
    "c39sNDlvVvpId6P2zwlvn3irKGP8zfOWb5sn7ZRWVVVTTbcbKmJ/SGAcoJXmmm1+\r\n"
    "lXqRoVouj8bNMg8hT7/PaEYFNEsU/MiIolgq8hsv+dLkAADMH9xbYYKVFbvKTd4q\r\n"
    "vDGlGcw64yVAU+RGqqZH5khKeR/OAJYI+nnI1tkJhFmb8r32txOYHtYcBGH84Mqd\r\n"
    "bW4l6IewtrAbjFHCU+pCrf0cgA2Zj6bM0bDfSemoAQKBgQDvjT3sUNLFmHSIyrKw\r\n"
    "IUTpguZQDp05wEFPkYyrUNhHhjGYKnbPY6uu9t4vUa8dgdYyGNUtInB4yZSYf1XZ\r\n"
    "oUPsujoQqzVhp13XJyOhR936GkDWHwl/Rm6F+OFeoHH5U7rxAJm4BXzMXgKuRBZ+\r\n"
    "xu7LFeX4uzLxwQaDbwBxqk/l8QKBgQDOd+pC9cVIXWVO1rCuUVRZFIQmQyX4pFSF\r\n"
    "GBFlXbSzlGx+vtcJDkw4VXlDsn5Pvn+MueRosFRGHy3al+wfCiVKq5Ngw+5w6pKE\r\n"
    "kNtfgLCiSoWB7fpORg6xeaIBlypRA18lJGHGpxDgeB9akJNJdzq+VCxvh8wE0goi\r\n"
    "Dlejd3jDawKBgQCU+5vSeCXN3FZFqQLexaItNEr26U/hVe+Ig/YfqeUI/q2jfG1t\r\n"
    "6AgjhceDWGL3kANeHtGeA3g9tujiuvbypfgvp1ZrfX9yn3ueTuo66Q5l+KPwR1dJ\r\n"
    "v80HJ1VK27BmpytxrbTsnQUTuTgjl5cB+8kRpyniutIhRrI9VfDJwGl2kQKBgQCV\r\n"
    "4+SD/BzfLj6P/7iAtLaBfS17AaCdY9+gSBrI9kBrZsNlOHKwNlsLQrIofXrJtciv\r\n"
    "h3zUq75isdv+J/DZj+oGzYzO4S9HdmQsLWW1bZ3OFD/cVcIz9RRRr7X3ZaDo84Ot\r\n"
    "WT5Kk5ri+xH4E6F54j8ZUc54oaNxlHKaysLA/8kCRQKBgQCXtXP5HIdo2u3F4jGQ\r\n"
    "eZY3jEp6x7cDrTE9LmL54hsiOyuM7lzsetkkgpiu5c2P2TuZEqRXpGOHXGq7sQTk\r\n"
    "V7Hd0u+SxQBzohd63SLHy5TFzYMN1g74pkcSd5yjArEEZt28mqxbS3Qtr8YnQuR6\r\n"
    "yKtYjIYl9m2uzkP6O9HqewcTyQ==\r\n"
    "-----END PRIVATE KEY-----\r\n";


}  // namespace trivane::tunnel
