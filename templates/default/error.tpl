||set||title||Error||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
||ifdef||utoken||
<h1>That did not work</h1>
<div class="error" role="alert">
||ifdef||error||
<p>||error||</p>
||else||
<p>The request could not be completed.</p>
||endif||
</div>
<p><a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||">Back to your inbox</a></p>
<p><a href="||action||?cmd=list&amp;page=folders&amp;utoken=||utoken||">Your folders</a></p>
||else||
||ifdef||login_refused||
<h1>Log in to your mail</h1>
<div class="error" role="alert">
<p>Your user name or password was not accepted. Check them and try again.</p>
</div>
||else||
<h1>Please log in</h1>
<div class="error" role="alert">
<p>You are not logged in: log in again to go on.</p>
||ifdef||error||
<p>Details: ||error||</p>
||endif||
</div>
||endif||
||ifdef||tcode||
<form class="box" method="post" action="||action||" autocomplete="on" accept-charset="UTF-8">
<input type="hidden" name="cmd" value="login">
<input type="hidden" name="tcode" value="||tcode||">
<input type="hidden" name="checknew" value="on">
<label>User name
<input type="text" name="user" value="||fuser||" autocomplete="username" autocapitalize="none" spellcheck="false" required>
</label>
<label>Password
<input type="password" name="pass" autocomplete="current-password" required autofocus>
</label>
<div class="buttons">
<button type="submit" name="nflogin" value="on">Log in</button>
</div>
</form>
||ifdef||login_refused||
||ifdef||error||
<details class="details"><summary>Details</summary><p>||error||</p></details>
||endif||
||endif||
||else||
<p><a href="||action||?cmd=flogin">Go to the login page</a></p>
||endif||
||endif||
</main>
||include||foot.inc||
