"""scripts/run without a display: walks the wizard by itself under Xvfb."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installer_walk as w  # noqa: E402


def main():
    build_dir, program, out_dir = sys.argv[1:4]
    archive, version = w.demo_paths(build_dir)
    expected = w.expected_tree(w.archive_names(archive))
    os.makedirs(out_dir, exist_ok=True)
    scratch = w.scratch_dir("corlix-run-")
    home = w.UserHome.make(os.path.join(out_dir, "user"))
    display = w.VirtualDisplay()
    server = w.DemoServer(archive, version, os.path.join(scratch, "server.log"))
    installer = None
    try:
        installer = w.Installer(program, display.display, home.env)
        target = home.default_install_folder

        def done():
            return os.path.isdir(target) and w.tree_of(target) == expected

        shots = w.walk(installer, scratch, os.path.join(out_dir, "screens"), done)
        code = installer.wait_exit(60)
        print(f"The installer ended with exit code {code}.")
        print(f"Installed into: {target}")
        print("Screenshots, one per screen:")
        for s in shots:
            print("  " + s)
        return 0 if code == 0 else 1
    except w.WalkError as e:
        print(f"scripts/run: {e}", file=sys.stderr)
        return 1
    finally:
        if installer:
            installer.kill()
        server.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
