import sys
import vokr
vokr.cmd("pwd;")
print("nchar before any data:", vokr.get("nchar"))
sys.exit(0)
print("not reached")
