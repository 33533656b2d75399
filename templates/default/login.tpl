||set||title||Log in||
||include||head.inc||
<body>
<main id="main">
<h1>Log in to your mail</h1>
||ifdef||pre_error||
<p class="error" role="alert">||pre_error||</p>
||endif||
||ifdef||error||
<p class="error" role="alert">||error||</p>
||endif||
<form class="box" method="post" action="||action||" autocomplete="on" accept-charset="UTF-8">
<input type="hidden" name="cmd" value="login">
<input type="hidden" name="tcode" value="||tcode||">
<label>User name
<input type="text" name="user" value="||fuser||" autocomplete="username" autocapitalize="none" spellcheck="false" required autofocus>
</label>
<label>Password
<input type="password" name="pass" autocomplete="current-password" required>
</label>
<label class="check"><input type="checkbox" name="checknew" value="on" checked> Check for new mail</label>
<label class="check"><input type="checkbox" name="setcookie" value="on"> Keep me logged in on this device</label>
<div class="buttons">
<button type="submit" name="nflogin" value="on">Log in</button>
<button type="submit" name="loginframe" value="on" class="second">Log in with a menu pane</button>
</div>
</form>
<p><a href="||action||?cmd=manager">Site administration</a></p>
</main>
||include||foot.inc||
