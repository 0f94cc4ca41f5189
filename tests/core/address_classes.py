#!/usr/bin/env python3
"""Writes address_classes.tsv: for each address, whether Debian's python3 `ipaddress` classes
it as private, loopback, reserved or link-local (the URL guard's internal literals).

    python3 tests/core/address_classes.py > tests/core/address_classes.tsv
"""
import ipaddress
import sys

ADDRESSES = """
0.0.0.0 0.255.255.255 1.0.0.0 8.8.8.8 9.255.255.255 10.0.0.0 10.255.255.255 11.0.0.0
100.63.255.255 100.64.0.1 100.127.255.255 126.255.255.255 127.0.0.1 127.255.255.255 128.0.0.0
169.253.255.255 169.254.0.0 169.254.169.254 169.255.0.0 172.15.255.255 172.16.0.0
172.31.255.255 172.32.0.0 192.0.0.0 192.0.0.8 192.0.0.9 192.0.0.10 192.0.0.11 192.0.0.170
192.0.0.171 192.0.0.172 192.0.1.0 192.0.2.1 192.88.99.1 192.167.255.255 192.168.1.1
192.169.0.0 198.17.255.255 198.18.0.0 198.19.255.255 198.20.0.0 198.51.100.7 203.0.113.9
224.0.0.1 239.255.255.255 240.0.0.0 255.255.255.254 255.255.255.255
:: ::1 ::2 ::ffff:127.0.0.1 ::ffff:8.8.8.8 ::ffff:10.0.0.1 ::ffff:100.64.0.1 ::127.0.0.1
64:ff9b::1 64:ff9b:1::1 100::1 100:0:0:1::1 2001::1 2001:1::1 2001:1::2 2001:1::3 2001:2::1
2001:3::1 2001:4:112::1 2001:10::1 2001:20::1 2001:30::1 2001:1ff::1 2001:200::1 2001:db8::1
2002::1 2400:cb00::1 2001:4860:4860::8888 3fff::1 4000::1 fbff::1 fc00::1 fdff::1 fe00::1
fe7f::1 fe80::1 febf::1 fec0::1 ff02::1 ffff::1
""".split()

print("# address\tinternal\tclasses (from python3 tests/core/address_classes.py)")
for text in ADDRESSES:
    address = ipaddress.ip_address(text)
    classes = [name for name in ("private", "loopback", "reserved", "link_local")
               if getattr(address, "is_" + name)]
    sys.stdout.write(f"{text}\t{int(bool(classes))}\t{','.join(classes) or '-'}\n")
