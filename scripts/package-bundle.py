"""Makes the Debian package of one application bundle (scripts/package
--bundle DIR): the bundle under /usr/share/<package>/bundle, a launcher entry
that starts the installed ruvado-app on it, its icon when it has one, and
AppStream metadata, all from its config.xml. The package depends on the
runtime package (ruvado), which holds the program.

  package-bundle.py BUNDLE OUT_DIR
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape, quoteattr

WIDGETS = "http://www.w3.org/ns/widgets"


def fail(message):
    print("package: " + message, file=sys.stderr)
    sys.exit(1)


def child(widget, tag):
    """The widget's first child element of that name, with or without the
    widgets namespace."""
    for element in widget:
        if element.tag in (tag, "{%s}%s" % (WIDGETS, tag)):
            return element
    return None


def text_of(element):
    return " ".join("".join(element.itertext()).split()) if element is not None else ""


def read_config(bundle):
    path = os.path.join(bundle, "config.xml")
    if not os.path.isfile(path):
        fail("%s has no config.xml; make a bundle with scripts/new-app" % bundle)
    try:
        widget = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        fail("%s cannot be read: %s" % (path, error))
    if widget.tag not in ("widget", "{%s}widget" % WIDGETS):
        fail("%s holds no <widget>" % path)
    identifier = widget.get("id", "")
    if not re.fullmatch(r"[A-Za-z][A-Za-z0-9-]*(\.[A-Za-z][A-Za-z0-9-]*)+", identifier) or len(identifier) > 255:
        fail("the widget id '%s' of %s is not a reverse-domain identifier" % (identifier, path))
    version = widget.get("version", "")
    # Debian versions begin with a digit; config.xml's are such as 1.2.3.
    if not re.fullmatch(r"[0-9][A-Za-z0-9.+~]*", version):
        fail("the widget version '%s' of %s is no package version (such as 1.0.0)" % (version, path))
    name = text_of(child(widget, "name"))
    if not name or any(ord(c) < 32 for c in name):
        fail("%s has no <name>" % path)
    author = child(widget, "author")
    icon = child(widget, "icon")
    return {
        "id": identifier,
        "version": version,
        "name": name,
        "description": text_of(child(widget, "description")),
        "author": text_of(author),
        "email": author.get("email", "") if author is not None else "",
        "icon": icon.get("src", "") if icon is not None else "",
        # The release is dated by its config.xml.
        "date": time.strftime("%Y-%m-%d", time.gmtime(os.path.getmtime(path))),
    }


def package_name(identifier):
    # Debian package names: lower-case letters, digits, "+", "-" and ".".
    return re.sub(r"[^a-z0-9+.-]", "-", identifier.lower())


def icon_file(bundle, config):
    """The bundle's icon as the window takes it (config.xml's icon, else
    icon.png) and where it goes: (path, theme folder, extension) or None."""
    candidates = [config["icon"]] if config["icon"] else []
    candidates.append("icon.png")
    for relative in candidates:
        path = os.path.realpath(os.path.join(bundle, relative))
        if not path.startswith(os.path.realpath(bundle) + os.sep) or not os.path.isfile(path):
            continue
        if path.endswith(".svg"):
            return path, "scalable", "svg"
        with open(path, "rb") as f:
            head = f.read(24)
        if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR":
            width, height = struct.unpack(">II", head[16:24])
            if width == height and 16 <= width <= 1024:
                return path, "%dx%d" % (width, height), "png"
        print("package: the icon %s is neither an SVG nor a square PNG; the package has none" % relative,
              file=sys.stderr)
    return None


def desktop_entry(config, package, bundle_dir, has_icon):
    def value(text):
        # Desktop entry values: a line each, backslash escapes.
        return text.replace("\\", "\\\\").replace("\n", " ")

    comment = config["description"] or "A web application on the Ruvado runtime"
    lines = [
        "[Desktop Entry]",
        "Type=Application",
        "Name=" + value(config["name"]),
        "Comment=" + value(comment),
        "Exec=/usr/bin/ruvado-app --bundle " + bundle_dir,
    ]
    if has_icon:
        lines.append("Icon=" + config["id"])
    lines += ["Terminal=false", "Categories=Utility;", "StartupNotify=true"]
    return "\n".join(lines) + "\n"


def metainfo(config, has_icon):
    summary = config["description"] or "A web application on the Ruvado runtime"
    summary = summary.rstrip(".")
    if len(summary) > 100:
        summary = summary[:99].rstrip() + "\u2026"
    developer = config["author"] or "The developers of " + config["name"]
    return """<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>{id}</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>LicenseRef-proprietary</project_license>
  <name>{name}</name>
  <summary>{summary}</summary>
  <developer_name>{developer}</developer_name>
  <description>
    <p>{name} is a web application: its pages run in the Ruvado runtime's native shell, which lets
      them call native plugins on the Linux desktop.</p>
  </description>
  <launchable type="desktop-id">{id}.desktop</launchable>
  <categories>
    <category>Utility</category>
  </categories>
  <releases>
    <release version={version} date={date}/>
  </releases>
  <content_rating type="oars-1.1"/>
</component>
""".format(id=escape(config["id"]), name=escape(config["name"]), summary=escape(summary),
           developer=escape(developer), version=quoteattr(config["version"]), date=quoteattr(config["date"]))


def control(config, package, installed_size):
    maintainer = config["author"] or "The developers of " + config["name"]
    email = config["email"] or "%s@localhost" % package
    description = config["description"] or "a web application on the Ruvado runtime"
    return "\n".join([
        "Package: " + package,
        "Version: " + config["version"],
        "Architecture: all",
        "Maintainer: %s <%s>" % (maintainer.replace("<", "").replace(">", ""), email),
        "Installed-Size: %d" % installed_size,
        "Depends: ruvado",
        "Section: web",
        "Priority: optional",
        "Description: %s: %s" % (config["name"], description),
        " The web application %s (%s)," % (config["name"], config["id"]),
        " started by the Ruvado runtime's program, ruvado-app.",
    ]) + "\n"


def main():
    if len(sys.argv) != 3:
        fail("usage: package-bundle.py BUNDLE OUT_DIR")
    bundle, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.isdir(bundle):
        fail("%s is no folder" % bundle)
    config = read_config(bundle)
    if not os.path.isdir(os.path.join(bundle, "www")):
        fail("%s has no www/ folder" % bundle)
    package = package_name(config["id"])
    bundle_dir = "/usr/share/%s/bundle" % package
    icon = icon_file(bundle, config)

    # A link that leads out of the bundle would put another file into the
    # package; links inside it are copied as the files they name.
    real_bundle = os.path.realpath(bundle)
    for folder, folders, files in os.walk(bundle):
        for name in folders + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                target = os.path.realpath(path)
                if not (target + os.sep).startswith(real_bundle + os.sep) or not os.path.exists(target):
                    fail("%s leads out of the bundle (to %s)" % (path, target))

    with tempfile.TemporaryDirectory() as staging:
        root = os.path.join(staging, "root")
        # The bundle as it is, its links resolved.
        shutil.copytree(bundle, root + bundle_dir, symlinks=False)
        share = os.path.join(root, "usr/share")
        os.makedirs(os.path.join(share, "applications"))
        with open(os.path.join(share, "applications", config["id"] + ".desktop"), "w", encoding="utf-8") as f:
            f.write(desktop_entry(config, package, bundle_dir, icon is not None))
        os.makedirs(os.path.join(share, "metainfo"))
        with open(os.path.join(share, "metainfo", config["id"] + ".metainfo.xml"), "w", encoding="utf-8") as f:
            f.write(metainfo(config, icon is not None))
        if icon:
            path, size, extension = icon
            folder = os.path.join(share, "icons/hicolor", size, "apps")
            os.makedirs(folder)
            shutil.copyfile(path, os.path.join(folder, "%s.%s" % (config["id"], extension)))
        size = 0
        for folder, _, files in os.walk(root):
            for name in files:
                size += os.path.getsize(os.path.join(folder, name))
            for name in files + [""]:
                os.chmod(os.path.join(folder, name), 0o755 if name == "" else 0o644)
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN/control"), "w", encoding="utf-8") as f:
            f.write(control(config, package, (size + 1023) // 1024))
        os.makedirs(out_dir, exist_ok=True)
        deb = os.path.join(out_dir, "%s_%s_all.deb" % (package, config["version"]))
        built = subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if built.returncode != 0:
            fail("dpkg-deb failed: " + built.stderr.strip())
    print(deb)


if __name__ == "__main__":
    main()
